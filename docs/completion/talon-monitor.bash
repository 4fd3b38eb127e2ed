# bash completion for talon-monitor

_talon_monitor() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --port|--interval|--silence|--prometheus|--check|--min-cn|--wait|--duration)
            return ;;
    esac
    COMPREPLY=($(compgen -W "--port --interval --silence --json --prometheus --check --min-cn --wait --duration --help" -- "$cur"))
}
complete -F _talon_monitor talon-monitor
