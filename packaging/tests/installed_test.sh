#!/usr/bin/env bash
# The installed layout, checked as a user meets it: `cmake --install` into a
# staging prefix, then every program's --help, the manual pages, the bash
# completion, the systemd units, and programs finding their companions there
# (PortKit -> bussetup -> vcpbus, panelhost -> ladder_mp.so, cardstager's
# settings) with nothing of the build tree on PATH.
#   installed_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(realpath "$1")
source_dir=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/vexa_installed.XXXXXX")
stage=$work/stage
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
usr=$stage$prefix
export VEXA_ROOT=$work/root VEXA_UI=console QT_QPA_PLATFORM=offscreen
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
unset VEXA_BIN_DIR VEXA_ANSWERS
trap 'VEXA_ROOT=$work/root "$usr/bin/vcpbus" stop >/dev/null 2>&1; rm -rf "$work"' EXIT

passed=0 failed=0
ok() { passed=$((passed + 1)); }
fail() {
    failed=$((failed + 1))
    echo "FAIL: $*"
}
check() { # check NAME COMMAND... : the command exits 0
    local name=$1
    shift
    if "$@"; then ok; else fail "$name"; fi
}

DESTDIR=$stage cmake --install "$build" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    echo "0 passed, 1 failed"
    exit 1
}

# The layout.
for f in bin/linkrelay bin/vcpbus bin/vreg bin/portkit-setup bin/panelsim bin/bussetup \
    bin/panelhost bin/plcsim bin/ladderfile bin/cardstager \
    lib/vexa/bussetup lib/vexa/libportkit.so lib/vexa/libusblink.so lib/vexa/ladder_mp.so \
    lib/vexa/libboxmodel.so lib/vexa/Ioctl.so \
    share/vexa/vcpbus1.inf share/vexa/vcpbus4.inf share/vexa/vcpdrv.inf \
    share/applications/vexa-linkrelay.desktop share/applications/vexa-cardstager.desktop \
    share/icons/hicolor/scalable/apps/vexa-linkrelay.svg \
    share/man/man1/linkrelay.1.gz share/man/man7/vexa.7.gz \
    share/bash-completion/completions/linkrelay \
    lib/systemd/system/vcpbus.service lib/systemd/system/linkrelay-run.service \
    lib/systemd/system/panelsim@.service lib/systemd/system/plcsim@.service \
    lib/sysusers.d/vexa.conf lib/tmpfiles.d/vexa.conf; do
    [ -e "$usr/$f" ] && ok || fail "not installed: $f"
done

# Every program answers --help and -h alike: exit 0, "usage: NAME" first,
# nothing on stderr.
for p in "$usr"/bin/*; do
    name=$(basename "$p")
    for flag in --help -h; do
        out=$("$p" "$flag" 2>"$work/err")
        rc=$?
        if [ $rc -ne 0 ] || [ -s "$work/err" ] || [[ $out != "usage: $name "* ]]; then
            fail "$name $flag: exit $rc, first line '${out%%$'\n'*}', stderr '$(head -c 200 "$work/err")'"
        else
            ok
        fi
    done
    [ "$("$p" --help)" = "$("$p" -h)" ] && ok || fail "$name: --help and -h differ"
done

# Every command has a manual page that renders without a warning; man finds them.
for p in "$usr"/bin/*; do
    name=$(basename "$p")
    page=$usr/share/man/man1/$name.1.gz
    [ -e "$page" ] || {
        fail "no manual page for $name"
        continue
    }
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] && ok || fail "$name(1) renders with warnings: $warnings"
    zcat "$page" | grep -q '^\.SH NAME' && ok || fail "$name(1) has no NAME section"
done
shown=$(MANPATH=$usr/share/man MANWIDTH=80 man linkrelay 2>&1 | head -5)
[[ $shown == *"LINKRELAY(1)"* && $shown == *"linkrelay - relay"* ]] && ok || fail "man linkrelay: $shown"

# Bash completion, as bash-completion loads it: the file named after the command.
completion=$usr/share/bash-completion/completions/linkrelay
complete_line() { # complete_line WORDS... : what TAB offers after the last word
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1));
             _vexa_complete; ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" 2>/dev/null | sort | tr '\n' ' '
}
while IFS='|' read -r words expected; do
    read -ra argv <<<"$words"
    [[ $words == *" " ]] && argv+=("")
    got=$(complete_line "${argv[@]}")
    [ "$got" = "$expected" ] && ok || fail "completion of '$words': got '$got', expected '$expected'"
done <<'EOF'
linkrelay ru|run 
linkrelay |--help add check delete list option run search status 
linkrelay run --c|--connect --connect-all 
linkrelay search --type |0 1 2 
vcpbus st|start status stop 
vcpbus start --|--foreground --pairs 
vreg set KEY NAME REG_|REG_DWORD REG_SZ 
bussetup |--help 1 2 3 4 U 
portkit-setup Un|UninstallVirtualCom 
panelsim --address |
panelsim --us|--usb 
plcsim --save|--save-on-exit 
panelhost --jap|--japanese 
ladderfile diff --b|--brief 
cardstager copy --p|--project 
EOF
bash -c 'source "$1"; complete -p linkrelay plcsim cardstager' _ "$completion" >/dev/null && ok || fail "complete -p"
# Each option a program's --help names is completed.
for p in "$usr"/bin/*; do
    name=$(basename "$p")
    for option in $("$p" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -q -- "$option\b" "$completion" && ok || fail "$name: $option is not completed"
    done
done

# The systemd units, with their programs where they were staged.
if command -v systemd-analyze >/dev/null; then
    mkdir -p "$work/units"
    for u in "$usr"/lib/systemd/system/*.service; do
        sed "s|$prefix/bin/|$usr/bin/|g" "$u" >"$work/units/$(basename "$u")"
    done
    # Templates are verified through an instance (one without ":", which verify
    # would read as FILE:ALIAS); the user vexa need not exist here.
    (cd "$work/units" && cp panelsim@.service panelsim@127.0.0.2.service && cp plcsim@.service plcsim@10001.service)
    out=$(cd "$work/units" && SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no \
        ./vcpbus.service ./linkrelay-run.service ./panelsim@127.0.0.2.service ./plcsim@10001.service 2>&1 |
        grep -v -e 'Failed to .* system bus' -e 'is not a valid user')
    [ -z "$out" ] && ok || fail "systemd-analyze verify: $out"
fi

# Companions from the installed layout: the installer library beside no program
# of its own finds bussetup beside itself and vcpbus among the programs.
last_line() { tail -n 1 | tr -d '\n'; }
r=$(VEXA_ANSWERS=ok "$usr/bin/portkit-setup" InstallVirtualCom 2 "$usr/share/vexa" 2>"$work/err" | last_line)
[ "$r" = 0 ] && ok || fail "InstallVirtualCom from the installed layout: '$r' $(cat "$work/err")"
"$usr/bin/vcpbus" status >/dev/null 2>&1 && ok || fail "bussetup did not start the installed vcpbus"
"$usr/bin/vreg" query 'SYSTEM\CurrentControlSet\Services\vcpbus' >/dev/null 2>&1 && ok || fail "no vcpbus service"
r=$(VEXA_ANSWERS=yes "$usr/bin/portkit-setup" RebootMachine 1 2>/dev/null | last_line)
[ "$r" = 0 ] && "$usr/bin/vcpbus" status >/dev/null 2>&1 && ok || fail "RebootMachine did not restart the bus"
r=$("$usr/bin/portkit-setup" UninstallVirtualCom 0 2>/dev/null | last_line)
"$usr/bin/vcpbus" status >/dev/null 2>&1
status=$?
[ "$r" = 0 ] && [ $status -eq 3 ] && ok || fail "UninstallVirtualCom did not stop the bus ($r)"

# panelhost loads the ladder_mp.so installed with it.
mkdir -p "$work/cf" "$work/usb"
printf 'wait 50\n' >"$work/script"
ASAN_OPTIONS=detect_leaks=0 "$usr/bin/panelhost" --cf "$work/cf" --usb "$work/usb" --plc 127.0.0.1:9 --script "$work/script" >/dev/null 2>"$work/err" &&
    ok || fail "panelhost without --module: $(cat "$work/err")"

# An installed program keeps its settings under the machine root, not in bin/.
ASAN_OPTIONS=detect_leaks=0 "$usr/bin/cardstager" copy --project "$work/none.vzj" >/dev/null 2>&1
[ -f "$VEXA_ROOT/settings/cardstager.ini" ] && [ ! -e "$usr/bin/cardstager.ini" ] && ok ||
    fail "cardstager's settings are not under \$VEXA_ROOT/settings"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
