# bash completion for talon-monitor

_talon_monitor() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --port|--interval|--silence|--forget|--allow|--prometheus|--http|--check|--min-cn|--crit-cn|--wait|--duration)
            return ;;
    esac
    COMPREPLY=($(compgen -W "--port --interval --silence --forget --allow --json --table --prometheus --http --check --min-cn --crit-cn --wait --duration --help --version" -- "$cur"))
}
complete -F _talon_monitor talon-monitor
