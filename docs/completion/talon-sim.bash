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
        --fleet)
            # MODEL:COUNT[:INTERVAL_MS[:PORT]]: the models first.
            local models
            models=$(talon-sim --help 2>/dev/null | sed -n 's/^Models: //p')
            COMPREPLY=($(compgen -W "$models" -S : -- "$cur"))
            compopt -o nospace 2>/dev/null
            return ;;
        --receiver|--control|--duration)
            return ;;
    esac
    COMPREPLY=($(compgen -W "--receiver --fleet --scenario --journal --control --duration --ready-file --help --version" -- "$cur"))
}
complete -F _talon_sim talon-sim
