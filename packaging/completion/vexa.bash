# Bash completion for the Vexa Tools: command words, options, and files or
# folders where an argument names one. Installed once under each command's
# name, so that bash-completion finds it for whichever is typed first.
# A new option goes here as well as into the program's --help and manual page.

_vexa_words() { mapfile -t COMPREPLY < <(compgen -W "$1" -- "$2"); }
_vexa_files()
{
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}
_vexa_dirs()
{
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$1")
}

_vexa_linkrelay()
{
    local cur=$1 prev=$2 sub=$3
    case $prev in
    --type | --search-type) _vexa_words "0 1 2" "$cur"; return ;;
    --trace) _vexa_files "$cur"; return ;;
    --com | --panel | --driver | --node | --port | --connect) return ;;
    esac
    case $sub in
    search) _vexa_words "--type" "$cur" ;;
    add) _vexa_words "--com --panel --usb --driver --node" "$cur" ;;
    option) _vexa_words "--port --search-type" "$cur" ;;
    run) _vexa_words "--connect-all --connect --trace" "$cur" ;;
    status) _vexa_words "--json --watch" "$cur" ;;
    esac
}

_vexa_vcpbus()
{
    local cur=$1 prev=$2 sub=$3
    [[ $prev == --pairs ]] && return
    case $sub in
    start) _vexa_words "--pairs --foreground" "$cur" ;;
    restart) _vexa_words "--pairs" "$cur" ;;
    esac
}

_vexa_options()
{
    local cur=$1 prev=$2 words=${3//$'\n'/ } files=$4 dirs=$5
    if [[ " $files " == *" $prev "* ]]; then
        _vexa_files "$cur"
    elif [[ " $dirs " == *" $prev "* ]]; then
        _vexa_dirs "$cur"
    elif [[ $prev == --* && " $words " == *" $prev=ARG "* ]]; then
        return
    else
        _vexa_words "${words//=ARG/}" "$cur"
    fi
}

# The command word, then what the function $2 offers after it (cur, prev and
# sub come from the caller).
_vexa_command()
{
    if ((COMP_CWORD == 1)); then
        _vexa_words "$1" "$cur"
    else
        "$2" "$cur" "$prev" "$sub"
    fi
}

_vexa_complete()
{
    local cmd=${COMP_WORDS[0]##*/} cur=${COMP_WORDS[COMP_CWORD]} prev="" sub=${COMP_WORDS[1]:-}
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # Options that take a value are written OPTION=ARG below: nothing is offered for the value.
    case $cmd in
    linkrelay) _vexa_command "check list search add delete option run status --help" _vexa_linkrelay ;;
    vcpbus) _vexa_command "start stop restart status --help" _vexa_vcpbus ;;
    vreg)
        if ((COMP_CWORD == 1)); then
            _vexa_words "query set delete import export --help" "$cur"
        elif [[ $sub == set && $COMP_CWORD -eq 4 ]]; then
            _vexa_words "REG_SZ REG_DWORD" "$cur"
        elif [[ $sub == import && $COMP_CWORD -eq 2 ]]; then
            _vexa_files "$cur"
        fi ;;
    bussetup)
        ((COMP_CWORD == 1)) && _vexa_words "1 2 3 4 U --help" "$cur" ;;
    portkit-setup)
        if ((COMP_CWORD == 1)); then
            _vexa_words "IsVirtualComInstalled GetInstallVirtualComCount InstallVirtualCom
                         UninstallVirtualCom RebootMachine --help" "$cur"
        elif [[ $sub == InstallVirtualCom && $COMP_CWORD -eq 3 ]]; then
            _vexa_dirs "$cur"
        fi ;;
    panelsim)
        _vexa_options "$cur" "$prev" \
            "--address=ARG --config --usb --trace --command-port=ARG --data-port=ARG --discovery-port=ARG --switched-off --help" \
            "--config --trace" "" ;;
    plcsim)
        _vexa_options "$cur" "$prev" \
            "--image --listen=ARG --model=ARG --save-on-exit --make-image --scale=ARG --busy=ARG --busy-after=ARG
             --delay=ARG --slow=ARG --slow-after=ARG --error-for=ARG --error-for-command=ARG --silent --silent-after=ARG --drop-after=ARG --help" \
            "" "--image --save-on-exit --make-image" ;;
    panelhost)
        _vexa_options "$cur" "$prev" \
            "--module --cf --usb --plc=ARG --japanese --driver-version=ARG --script --shots --timeout=ARG
             --settings --driver=ARG --node=ARG --fail-alloc=ARG --verbose --help" \
            "--module --script --settings" "--cf --usb --shots" ;;
    ladderfile)
        if ((COMP_CWORD == 1)); then
            _vexa_words "check show verify diff --help" "$cur"
        elif [[ $sub == diff && $cur == -* ]]; then
            _vexa_words "--brief --json" "$cur"
        elif [[ $sub == check || $sub == show ]]; then
            _vexa_files "$cur"
        else
            _vexa_dirs "$cur"
        fi ;;
    cardstager)
        if ((COMP_CWORD == 1)); then
            _vexa_words "copy --help" "$cur"
        elif [[ $sub == copy ]]; then
            _vexa_options "$cur" "$prev" "--project --runtime" "--project --runtime" ""
        fi ;;
    esac
}

complete -F _vexa_complete linkrelay vcpbus vreg bussetup portkit-setup panelsim plcsim panelhost ladderfile cardstager
