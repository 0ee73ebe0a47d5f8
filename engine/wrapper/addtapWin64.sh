#!/bin/sh
echo "addtapWin64"
