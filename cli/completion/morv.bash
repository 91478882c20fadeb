# bash completion for morv and morv-demo
_morv()
{
    local cur prev words cword
    _init_completion || return

    local commands="devices info monitor configure"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            devices|info|monitor|configure) command="${words[i]}"; break ;;
        esac
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    case "$prev" in
        --format) COMPREPLY=($(compgen -W "json csv table" -- "$cur")); return ;;
        --tx) COMPREPLY=($(compgen -W "5 0 -10 -20 -30" -- "$cur")); return ;;
        --from|--results) _filedir csv; return ;;
        --for|--count|--serial|--name|--interval|--wait) return ;;
    esac

    case "$command" in
        monitor) COMPREPLY=($(compgen -W "--format --for --count --serial --keep-config --help" -- "$cur")) ;;
        configure) COMPREPLY=($(compgen -W "--name --tx --interval --from --results --wait --verify --help" -- "$cur")) ;;
        *) COMPREPLY=($(compgen -W "--help" -- "$cur")) ;;
    esac
}
complete -F _morv morv morv-demo
