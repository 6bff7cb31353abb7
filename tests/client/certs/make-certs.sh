#!/usr/bin/env bash
# Makes the certificate fixtures of the certificate tests and writes their SNs, computed with the
# OpenSSL command line and md5sum, into expected_sn.txt. Run once; its output is committed, so
# the tests compare the client's SNs with values computed by other means. Needs openssl and bc.
# The keys are thrown away: only certificates are kept.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

days=36500
rsa_key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }

# Roots: RSA with SHA-256, elliptic curve, RSA with SHA-1.
rsa_key "$work/root_rsa.key"
openssl req -x509 -new -key "$work/root_rsa.key" -sha256 -days $days -set_serial 1001 \
  -subj "/C=CN/O=F2fpay Test/OU=Certification Authority/CN=F2fpay Test Root RSA" -out root_rsa.pem
openssl ecparam -name prime256v1 -genkey -noout -out "$work/root_ec.key"
openssl req -x509 -new -key "$work/root_ec.key" -sha256 -days $days -set_serial 1002 \
  -subj "/C=CN/O=F2fpay Test/CN=F2fpay Test Root EC" -out root_ec.pem
rsa_key "$work/root_sha1.key"
openssl req -x509 -new -key "$work/root_sha1.key" -sha1 -days $days -set_serial 0x00ff00ff00ff00ff00ff \
  -subj "/C=CN/O=F2fpay Test/CN=F2fpay Test Root SHA1" -out root_sha1.pem
cat root_rsa.pem root_ec.pem root_sha1.pem >bundle.pem

# An intermediate under the RSA root, with characters that RFC 2253 escapes and a Chinese name.
cat >"$work/ca.ext" <<'EXT'
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
EXT
rsa_key "$work/inter.key"
openssl req -new -key "$work/inter.key" -utf8 -multivalue-rdn \
  -subj '/C=CN/O=Foo, Inc.\+Bar;<x>"q"\\ end/OU=支付 测试+L=Hangzhou/CN= #Intermediate ' -out "$work/inter.csr"
openssl x509 -req -in "$work/inter.csr" -CA root_rsa.pem -CAkey "$work/root_rsa.key" -sha256 -days $days \
  -set_serial 0x1a2b3c4d5e6f708192a3b4c5d6e7f8 -extfile "$work/ca.ext" -out intermediate.pem

# A leaf under the intermediate; chain.pem is the leaf followed by the intermediate.
rsa_key "$work/leaf.key"
openssl req -new -key "$work/leaf.key" -subj "/C=CN/O=F2fpay Test/CN=f2fpay leaf" -out "$work/leaf.csr"
openssl x509 -req -in "$work/leaf.csr" -CA intermediate.pem -CAkey "$work/inter.key" -sha256 -days $days \
  -set_serial 77 -out leaf.pem
cat leaf.pem intermediate.pem >chain.pem

sn() {
  local issuer serial decimal
  issuer=$(openssl x509 -in "$1" -noout -issuer -nameopt RFC2253,-esc_msb | sed 's/^issuer=//')
  serial=$(openssl x509 -in "$1" -noout -serial | sed 's/^serial=//')
  decimal=$(echo "ibase=16; $serial" | BC_LINE_LENGTH=0 bc)
  printf '%s%s' "$issuer" "$decimal" | md5sum | cut -d' ' -f1
}
{
  echo "# name issuer-in-RFC-2253 | SN, from: openssl x509 -noout -issuer -nameopt RFC2253,-esc_msb; -serial; bc; md5sum"
  for f in root_rsa root_ec root_sha1 intermediate leaf; do
    printf '%s\t%s\t%s\n' "$f" "$(openssl x509 -in $f.pem -noout -issuer -nameopt RFC2253,-esc_msb | sed 's/^issuer=//')" \
      "$(sn $f.pem)"
  done
  printf 'root_sn\t-\t%s_%s\n' "$(sn root_rsa.pem)" "$(sn root_sha1.pem)"
} >expected_sn.txt
