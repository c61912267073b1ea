# Signing helpers of the fixture scripts (sourced). Certificates are
# self-signed and made with openssl; files are signed with osslsigncode.

# make_cert <subject> <folder> [serial]: <folder>/cert.pem and key.pem.
make_cert() {
    local subject=$1 folder=$2 serial=${3:-}
    mkdir -p "$folder"
    local extra=()
    if [ -n "$serial" ]; then extra=(-set_serial "0x$serial"); fi
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "$subject" "${extra[@]}" \
        -keyout "$folder/key.pem" -out "$folder/cert.pem" >/dev/null 2>&1
}

# sign_file <cert> <key> <input> <output> [more certificates]
sign_file() {
    local cert=$1 key=$2 input=$3 output=$4 more=${5:-}
    local extra=()
    if [ -n "$more" ]; then extra=(-ac "$more"); fi
    # The signer writes no file that is there already (a rebuild's).
    rm -f "$output"
    osslsigncode sign -certs "$cert" -key "$key" "${extra[@]}" -h sha256 -in "$input" -out "$output" >/dev/null
}

# cert_subject <cert>: its subject as openssl -subj reads it.
cert_subject() {
    openssl x509 -in "$1" -noout -subject -nameopt compat | sed 's/^subject=//'
}

# cert_thumbprint <cert>: SHA-256 of its DER form, lower-case hexadecimal.
cert_thumbprint() {
    openssl x509 -in "$1" -outform DER | sha256sum | cut -d' ' -f1
}

# sign_variants <signer cert> <signer key> <input> <work folder> <prefix> <ext>
# writes <prefix>signed, otherkey (the signer's subject, another key),
# impostor (another key, a certificate with the signer's subject and serial,
# the signer's own certificate carried beside it) and othersigner ("Someone
# Else"), each with <ext>, into the work folder.
sign_variants() {
    local cert=$1 key=$2 input=$3 work=$4 prefix=$5 ext=$6
    local subject serial
    subject=$(cert_subject "$cert")
    serial=$(openssl x509 -in "$cert" -noout -serial | cut -d= -f2)
    sign_file "$cert" "$key" "$input" "$work/${prefix}signed$ext"
    make_cert "$subject" "$work/otherkey"
    sign_file "$work/otherkey/cert.pem" "$work/otherkey/key.pem" "$input" "$work/${prefix}otherkey$ext"
    make_cert "$subject" "$work/impostor" "$serial"
    sign_file "$work/impostor/cert.pem" "$work/impostor/key.pem" "$input" "$work/${prefix}impostor$ext" "$cert"
    make_cert "/CN=Someone Else/O=Tavro Tests" "$work/othersigner"
    sign_file "$work/othersigner/cert.pem" "$work/othersigner/key.pem" "$input" "$work/${prefix}othersigner$ext"
}
