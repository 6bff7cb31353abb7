#!/usr/bin/env bash
# Checks an installed f2fpay as its user gets it, from its prefix alone:
#   installed_programs_test.sh --install BUILD_DIR VERSION CONSUMER_DIR [CXX_FLAGS]
#       installs BUILD_DIR into a fresh prefix first (cmake --install --prefix)
#   installed_programs_test.sh --prefix PREFIX VERSION CONSUMER_DIR [CXX_FLAGS]
#       checks what is already in PREFIX (e.g. the usr/ of an unpacked Debian package)
# F2FPAY_DESKTOP=OFF: the build has no window. On CI (CI=true) the validators must be there.
# Prints "N passed, N failed" at the end; exits non-zero when a check failed.
set -uo pipefail
mode=$1 where=$2 version=$3 consumer=$4 cxx_flags=${5:-}
work=$(mktemp -d)
# The installed programs keep their journal, profiles and caches in this run's own folders,
# never in the home of whoever runs the test.
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
sandbox_pid=""
cleanup() {
  if [ -n "$sandbox_pid" ]; then
    kill "$sandbox_pid" 2>/dev/null
    wait "$sandbox_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$mode" = --install ]; then
  prefix=$work/prefix
  cmake --install "$where" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
else
  prefix=$where
fi
desktop=${F2FPAY_DESKTOP:-ON}

passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAILED: $*"; }
# check DESCRIPTION COMMAND...: the command must succeed.
check() {
  local what=$1; shift
  if "$@" >"$work/out" 2>&1; then pass; else fail "$what"; sed 's/^/    /' "$work/out"; fi
}
# A tool that validates a file; missing, it is a skip, except on CI.
have() {
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "${CI:-}" = true ]; then fail "$1 is not installed (scripts/setup installs it)"; else echo "skipped: no $1"; fi
  return 1
}

# What is installed, and what is not.
expected=(bin/f2fpay bin/f2fpay-sandbox share/man/man1/f2fpay.1.gz share/man/man1/f2fpay-sandbox.1.gz
          share/bash-completion/completions/f2fpay share/zsh/vendor-completions/_f2fpay
          include/f2fpay/AliPay.h include/f2fpay/Version.h)
if [ "$desktop" = ON ]; then
  expected+=(bin/f2fpay-desk share/man/man1/f2fpay-desk.1.gz share/applications/org.f2fpay.desk.desktop
             share/icons/hicolor/scalable/apps/org.f2fpay.desk.svg share/icons/hicolor/256x256/apps/org.f2fpay.desk.png
             share/metainfo/org.f2fpay.desk.metainfo.xml)
fi
for file in "${expected[@]}"; do
  if [ -e "$prefix/$file" ]; then pass; else fail "$file is not installed"; fi
done
check "the client library and its CMake package are installed" \
  test -n "$(find "$prefix" -name libf2fpay_client.a)" -a -n "$(find "$prefix" -name f2fpayConfig.cmake)"
for internal in RequestBuilder.h SignatureCodec.h FormCodec.h Charset.h Exchange.h HexDigit.h OpenSslHandles.h TextHelpers.h; do
  if [ -e "$prefix/include/f2fpay/$internal" ]; then fail "internal header $internal is installed"; else pass; fi
done
for tool in f2fpay-completions f2fpay-desk-screenshots; do
  if [ -e "$prefix/bin/$tool" ]; then fail "build tool $tool is installed"; else pass; fi
done

# The programs from the prefix's bin alone.
export PATH=$prefix/bin:$PATH
unset F2FPAY_GATEWAY F2FPAY_CA_FILE F2FPAY_APP_ID F2FPAY_PRIVATE_KEY F2FPAY_PUBLIC_KEY
check "f2fpay --help" f2fpay --help
check "f2fpay -V prints the version" bash -c "[ \"\$(f2fpay -V)\" = 'f2fpay $version' ]"
check "f2fpay version prints the version" bash -c "[ \"\$(f2fpay version)\" = 'f2fpay $version' ]"
check "f2fpay-sandbox --version" bash -c "[ \"\$(f2fpay-sandbox --version)\" = 'f2fpay-sandbox $version' ]"
if [ "$desktop" = ON ]; then
  check "f2fpay-desk --help without a display" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM f2fpay-desk --help
  check "f2fpay-desk --version" bash -c "[ \"\$(f2fpay-desk --version)\" = 'f2fpay-desk $version' ]"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM f2fpay-desk >"$work/out" 2>&1
  status=$?
  if [ $status -eq 1 ] && grep -q "no display" "$work/out"; then pass; else
    fail "f2fpay-desk without a display: status $status"; cat "$work/out"; fi
fi

# A sandbox from the installed f2fpay-sandbox, and a trade through the installed f2fpay.
timeout 120 f2fpay-sandbox --port 0 --dir "$work/sandbox" >"$work/sandbox.log" 2>&1 &
sandbox_pid=$!
for _ in $(seq 200); do
  grep -q '^gateway: ' "$work/sandbox.log" 2>/dev/null && [ -f "$work/sandbox/sandbox.env" ] && break
  sleep 0.1
done
if [ -f "$work/sandbox/sandbox.env" ]; then
  # shellcheck disable=SC1091
  . "$work/sandbox/sandbox.env"
  export F2FPAY_GATEWAY F2FPAY_CA_FILE F2FPAY_APP_ID F2FPAY_PRIVATE_KEY F2FPAY_PUBLIC_KEY
  if f2fpay pay --auth_code 281234567890123456 --subject installed --total_amount 0.01 >"$work/pay" 2>&1; then
    pass
    trade=$(grep -o '"out_trade_no":"[^"]*"' "$work/pay" | head -1 | cut -d'"' -f4)
    check "f2fpay query of the paid trade" bash -c "f2fpay query --out_trade_no '$trade' | grep -q TRADE_SUCCESS"
    check "f2fpay journals the payment under XDG_DATA_HOME" bash -c \
      "f2fpay history --out_trade_no '$trade' --json | grep -q alipay.trade.pay && [ -s '$work/data/f2fpay/journal.sqlite' ]"
    check "the sandbox keeps its trades in sandbox.sqlite (mode 0600)" bash -c \
      "[ \"\$(stat -c %a '$work/sandbox/sandbox.sqlite')\" = 600 ]"
    check "f2fpay check passes every check against the installed sandbox" \
      bash -c "f2fpay check --app-public-key '$work/sandbox/app_public.pem' | grep -q '^f2fpay check: all .* passed$'"
  else
    fail "f2fpay pay against the installed sandbox"; cat "$work/pay"
  fi
else
  fail "the installed f2fpay-sandbox did not start"; cat "$work/sandbox.log"
fi

# The sandbox writes its profile on request, keeping the rest of the file: f2fpay needs no
# variables then.
mkdir -p "$work/config/f2fpay"
printf '[shop]\napp-id = 2021000000000099\n\n[sandbox]\ngateway = https://127.0.0.1:1/old.do\n' \
  >"$work/config/f2fpay/config"
# --memory, in a folder of its own: the first sandbox still runs and holds its folder.
XDG_CONFIG_HOME=$work/config timeout 120 f2fpay-sandbox --port 0 --dir "$work/sandbox2" --memory --write-profile \
  >"$work/sandbox2.log" 2>&1 &
profile_pid=$!
for _ in $(seq 200); do grep -q '^gateway: ' "$work/sandbox2.log" 2>/dev/null && break; sleep 0.1; done
if [ -n "${trade:-}" ] && grep -q '^gateway: ' "$work/sandbox2.log"; then
  check "the sandbox's profile replaces the old one and keeps the others" bash -c \
    "[ \$(grep -c '^\[sandbox\]' '$work/config/f2fpay/config') = 1 ] && grep -q '^\[shop\]' '$work/config/f2fpay/config' &&
     ! grep -q old.do '$work/config/f2fpay/config'"
  # A sandbox in memory has no trades: a verified "trade does not exist" is its answer.
  check "f2fpay --profile sandbox talks to the sandbox without variables" bash -c \
    "env -u F2FPAY_GATEWAY -u F2FPAY_CA_FILE -u F2FPAY_APP_ID -u F2FPAY_PRIVATE_KEY -u F2FPAY_PUBLIC_KEY \
       XDG_CONFIG_HOME='$work/config' f2fpay --profile sandbox query --out_trade_no '$trade' | grep -q TRADE_NOT_EXIST"
  check "f2fpay --profile sandbox check passes every check" bash -c \
    "env -u F2FPAY_GATEWAY -u F2FPAY_CA_FILE -u F2FPAY_APP_ID -u F2FPAY_PRIVATE_KEY -u F2FPAY_PUBLIC_KEY \
       XDG_CONFIG_HOME='$work/config' f2fpay --profile sandbox check | grep -q '^f2fpay check: all .* passed'"
else
  fail "f2fpay-sandbox --write-profile did not start"; cat "$work/sandbox2.log"
fi
kill "$profile_pid" 2>/dev/null; wait "$profile_pid" 2>/dev/null

# The CMake package: a program of someone else's builds against it and queries the trade.
if cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$cxx_flags" \
     >"$work/consumer.log" 2>&1 && cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1; then
  pass
  check "a program built with find_package(f2fpay) queries the sandbox" \
    bash -c "'$work/consumer/consumer' '${trade:-none}' | grep -q 'f2fpay $version: .*TRADE_SUCCESS'"
else
  fail "a program cannot be built with find_package(f2fpay)"; cat "$work/consumer.log"
fi

# The example programs, built against the package like the consumer, run against the sandbox.
examples=$consumer/../../../examples
if cmake -S "$examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$cxx_flags -Werror" \
     >"$work/examples.log" 2>&1 && cmake --build "$work/examples" >>"$work/examples.log" 2>&1; then
  pass
  if [ -n "${trade:-}" ]; then
    check "the payment example pays and settles" bash -c \
      "'$work/examples/pay_and_wait' 281234567890123456 1.00 example | grep -q '^paid '"
    check "the refund example refunds and records both events of its exchange" bash -c \
      "'$work/examples/refund_with_record' '$work/record.jsonl' '$trade' 0.01 >/dev/null &&
       [ \$(wc -l <'$work/record.jsonl') = 2 ] && grep -q '\"event\":\"sent\"' '$work/record.jsonl' &&
       grep -q '\"code\":\"10000\"' '$work/record.jsonl'"
  fi
  check "the notification example refuses a forged body with its kind" bash -c \
    "out=\$(echo 'app_id=1&sign=AAAA&sign_type=RSA2' | '$work/examples/verify_notification'); [ \$? = 1 ] &&
     echo \"\$out\" | grep -q '^refused (bad signature)'"
else
  fail "the example programs cannot be built with find_package(f2fpay)"; cat "$work/examples.log"
fi

# Manual pages render without warnings; completions load and complete.
for page in "$prefix"/share/man/man1/*.1.gz; do
  check "man page $(basename "$page") renders cleanly" \
    bash -c "out=\$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '$page' 2>&1 >/dev/null); [ -z \"\$out\" ] || { echo \"\$out\"; false; }"
done
complete_words() { # complete_words WORD...: what bash completes for the last word
  bash -c '. "$0"; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _f2fpay; echo "${COMPREPLY[*]}"' \
    "$prefix/share/bash-completion/completions/f2fpay" "$@"
}
check "the bash completion loads" bash -c ". '$prefix/share/bash-completion/completions/f2fpay'"
check "bash completes an operation" test "$(complete_words f2fpay qu)" = query
check "bash completes a parameter of the operation" test "$(complete_words f2fpay query --out)" = --out_trade_no
check "bash completes options before the operation" test "$(complete_words f2fpay --app-id 1 --sign)" = --sign-type
check "bash completes an alias and its parameters" test "$(complete_words f2fpay refund-query --out_req)" = --out_request_no
check "bash completes a key tool" test "$(complete_words f2fpay keys g)" = generate
check "bash completes the option of check" test "$(complete_words f2fpay check --app-p)" = --app-public-key
check "bash completes a sign type" test "$(complete_words f2fpay --sign-type RSA)" = "RSA RSA2"
if have zsh; then
  check "the zsh completion parses" zsh -n "$prefix/share/zsh/vendor-completions/_f2fpay"
fi
if [ "$desktop" = ON ]; then
  if have desktop-file-validate; then
    check "the desktop entry is valid" desktop-file-validate "$prefix/share/applications/org.f2fpay.desk.desktop"
  fi
  if have appstreamcli; then
    check "the AppStream metadata is valid" appstreamcli validate --no-net \
      "$prefix/share/metainfo/org.f2fpay.desk.metainfo.xml"
  fi
fi

echo "install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
