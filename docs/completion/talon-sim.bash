# bash completion for talon-sim

_talon_sim() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --scenario|--journal|--ready-file)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --receiver|--control|--duration)
            return ;;
    esac
    COMPREPLY=($(compgen -W "--receiver --scenario --journal --control --duration --ready-file --help" -- "$cur"))
}
complete -F _talon_sim talon-sim
