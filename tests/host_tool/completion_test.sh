#!/bin/bash
# The bash completion of msgsieve-host, driven as bash drives it: the words
# of a command line, the completion function, the candidates it offers.
#   completion_test.sh COMPLETION_FILE TOOL
set -u
completion=$1
tool=$2
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$completion"

failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch road.scenario small.capture plugin.so

# offers "LINE" "EXPECTED..." : completing the last word of LINE offers
# exactly the candidates EXPECTED (in any order).
offers() {
    local line=$1
    shift
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_WORDS[0]=$tool
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$tool ${line#* }"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _msgsieve_host 2>/dev/null
    local got expected
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$line' offers '$got', not '$expected'"
        failures=$((failures + 1))
    fi
}

offers "msgsieve-host " compare records refusals replay run watch
offers "msgsieve-host r" run replay refusals records
offers "msgsieve-host watch --f" --force --format= --from-start
offers "msgsieve-host watch --format " text json
offers "msgsieve-host watch --textfile r" road.scenario
offers "msgsieve-host -p plugin.so re" replay refusals records
# Each command its own options beside those of every command.
offers "msgsieve-host run --" --plugin= --param --log= --force --help --version --write-capture= --message-timeout= --keep-going
offers "msgsieve-host replay --s" --sender=
offers "msgsieve-host compare --ag" --against= --against-param
offers "msgsieve-host run --s"
offers "msgsieve-host --no" --no-progress
# The commands that load no plug-in are not offered its options.
offers "msgsieve-host refusals --p"
offers "msgsieve-host records -l"
offers "msgsieve-host replay -" -p --plugin= -P --param -l --log= -f --force -h --help -V --version \
    -s --sender= -r --room= --no-progress --format= --html= --by-sender --top= --message-timeout= --keep-going
# Values: a plug-in, parameter keys and settings, files.
offers "msgsieve-host -p " plugin.so
offers "msgsieve-host --plugin=" plugin.so
offers "msgsieve-host -P p" page plugin
offers "msgsieve-host -P page o" on off
# The recorder's keys and their values.
offers "msgsieve-host -P rec" record recordlimit recordfiles
offers "msgsieve-host -P unscreened " pass refuse
# A number for maxblowthru (its default), not on and off.
offers "msgsieve-host -P maxblowthru " 32767
offers "msgsieve-host -P plugin " plugin.so
offers "msgsieve-host -P record sm" small.capture
offers "msgsieve-host -P recordlimit "
offers "msgsieve-host run road.scenario -w sm" small.capture
offers "msgsieve-host replay sm" small.capture
offers "msgsieve-host refusals --by " minute hour day
offers "msgsieve-host replay --format " text json
offers "msgsieve-host records --verdict " passed null unrecorded
offers "msgsieve-host refusals -w sm" small.capture
offers "msgsieve-host refusals --format=j" json
offers "msgsieve-host refusals --by h" hour

if ((failures > 0)); then
    exit 1
fi
echo "completion: all offers as expected"
