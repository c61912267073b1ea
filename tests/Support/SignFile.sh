#!/usr/bin/env bash
# Signs one file on the build machine: SignFile.sh <cert.pem> <key.pem> <input> <output>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/Signing.sh"
mkdir -p "$(dirname "$4")"
sign_file "$1" "$2" "$3" "$4"
