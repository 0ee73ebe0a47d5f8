#!/bin/sh
echo "addtapWin32"
