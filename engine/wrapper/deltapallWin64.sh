#!/bin/sh
echo "deltapallWin64"
