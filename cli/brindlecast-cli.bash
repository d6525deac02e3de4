# bash completion for brindlecast-cli
_brindlecast_cli() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --format) COMPREPLY=($(compgen -W "s16 s24 f32 flac" -- "$cur")); return ;;
        --rate) COMPREPLY=($(compgen -W "8000 11025 22050 32000 44100 48000 88200 96000 176400 192000" -- "$cur")); return ;;
        -o|--output-dir|--vgm) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --loops|--fade|--mute|--solo|-t|--limit|-j|--jobs) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-o --output-dir --rate --format --loops --fade --mute --solo --vgm -t --limit -j --jobs --info --json -q --quiet -h --help -V --version" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -X '!*.@(a2t|A2T|wav|WAV|flac|FLAC)' -- "$cur") $(compgen -d -- "$cur"))
}
complete -o filenames -F _brindlecast_cli brindlecast-cli
