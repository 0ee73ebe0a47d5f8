#!/bin/sh
echo "deltapallWin32"
