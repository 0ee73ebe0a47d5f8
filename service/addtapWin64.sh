#!/bin/sh
exec "$(dirname "$0")/tap-adapter.sh" add
