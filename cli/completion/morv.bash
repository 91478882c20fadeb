# bash completion for morv and morv-demo. Uses the bash-completion package's
# helpers where it is installed, and plain bash where it is not.

# File names, as bash-completion offers them, else as bash itself does.
_morv_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
    else
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

_morv()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=""
        ((cword > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    fi

    local commands="devices info monitor configure publish"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            devices|info|monitor|configure|publish) command="${words[i]}"; break ;;
        esac
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    case "$prev" in
        --format) COMPREPLY=($(compgen -W "json csv table" -- "$cur")); return ;;
        --separator) COMPREPLY=($(compgen -W "comma semicolon tab" -- "$cur")); return ;;
        --tx) COMPREPLY=($(compgen -W "5 0 -10 -20 -30" -- "$cur")); return ;;
        --from)
            _morv_files csv
            [[ - == "$cur"* ]] && COMPREPLY+=(-)
            return ;;
        --results) _morv_files csv; return ;;
        --cafile|--password-file|--serials-file|--config) _morv_files; return ;;
        --dongle) return ;;
        --for|--count|--serial|--name|--interval|--wait) return ;;
        --broker|--site|--topic-prefix|--username|--min-interval|--ha-prefix|--ha-forget-after) return ;;
    esac

    # What every subcommand takes.
    local shared="--dongle --config --help"
    case "$command" in
        monitor) COMPREPLY=($(compgen -W "--format --for --count --serial --keep-config --excel --separator $shared" -- "$cur")) ;;
        configure) COMPREPLY=($(compgen -W "--name --tx --interval --from --results --excel --wait --verify $shared" -- "$cur")) ;;
        publish) COMPREPLY=($(compgen -W "--broker --cafile --site --topic-prefix --username --password-file --min-interval --for --serial --serials-file --ha-discovery --ha-prefix --ha-forget-after --forget-site $shared" -- "$cur")) ;;
        *) COMPREPLY=($(compgen -W "$shared" -- "$cur")) ;;
    esac
}
complete -F _morv morv morv-demo
