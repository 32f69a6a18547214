# bash completion for torvex-cui                           -*- shell-script -*-
#
# Completes the command word; for tag and untag also the timer number and the
# tags. Numbers and tags come from the tool's own `torvex-cui ls`, so they are
# those of the data directory the tool would use (TORVEX_DIR included); the
# data files themselves are never read here.
#
# tag N offers the tags met anywhere in the data that timer N does not have
# yet; untag N offers the tags of timer N. Tags already on the command line are
# not offered again.

# Prints what `ls` prints, or nothing. $1 is the command being completed: a
# path to the tool is run as it is, anything else runs torvex-cui from PATH.
_torvex_cui_ls() {
  local prog=$1
  [[ $prog == */* && -x $prog && ! -d $prog ]] || prog=torvex-cui
  command "$prog" ls 2>/dev/null </dev/null
}

# Reads an `ls` listing on standard input and prints one item a line.
#   numbers       every timer number, newest (1) first
#   add ID        tags used in the data that timer ID lacks, in first-met order
#   remove ID     the tags of timer ID
# The listing writes a timer's tags after " # ", separated by single spaces, a
# tag with a hyphen-minus between double quotes. Tags hold no white space once
# read back, so a split at spaces and stripping the quotes at both ends gives
# each tag as the tool holds it.
_torvex_cui_parse() {
  awk -v mode="$1" -v id="${2-}" '
    /^@[0-9]+: / {
      colon = index($0, ": ")
      n = substr($0, 2, colon - 2)
      if (mode == "numbers") { nums[++count] = n; next }
      line = substr($0, colon + 2)
      hash = index(line, " # ")
      if (hash == 0) next
      k = split(substr(line, hash + 3), f, " ")
      for (i = 1; i <= k; i++) {
        t = f[i]
        gsub(/^"+|"+$/, "", t)
        if (t == "" || t == "#") continue
        if (n == id) own[t] = 1
        if (!(t in seen)) { seen[t] = 1; order[++count] = t }
      }
    }
    END {
      if (mode == "numbers") { for (i = count; i >= 1; i--) print nums[i]; exit }
      for (i = 1; i <= count; i++) {
        t = order[i]
        if (mode == "add" && !(t in own)) print t
        if (mode == "remove" && (t in own)) print t
      }
    }'
}

# Splits the line up to the cursor into words the way the shell reads them.
# Sets _torvex_cui_words (quotes and backslashes removed; the last element is
# the word under the cursor) and _torvex_cui_keep: the leading part of that
# word (unquoted) that readline does not replace, either the text before an
# open quote or up to a word-break character such as ":" or "=". Sets
# _torvex_cui_quote to the open quote character, if any.
_torvex_cui_split() {
  local line=$1 breaks=${COMP_WORDBREAKS- \"\'><=;|&(:}
  local c q='' esc='' val='' keep='' qkeep='' started='' i
  _torvex_cui_words=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ -n $esc ]]; then
      esc=''
      [[ $q == '"' && $c != [\"\\\$\`] ]] && val+="\\"
      [[ $c == $'\n' && -z $q ]] || val+=$c
      started=1
    elif [[ $q == "'" ]]; then
      if [[ $c == "'" ]]; then q=''; else val+=$c; fi
    elif [[ $c == "\\" ]]; then
      esc=1
      started=1
    elif [[ $q == '"' ]]; then
      if [[ $c == '"' ]]; then q=''; else val+=$c; fi
    elif [[ $c == [\"\'] ]]; then
      q=$c
      qkeep=$val
      started=1
    elif [[ $c == [[:blank:]] || $c == $'\n' ]]; then
      if [[ -n $started ]]; then _torvex_cui_words+=("$val"); fi
      val='' keep='' qkeep='' started=''
    else
      val+=$c
      started=1
      [[ $breaks == *"$c"* ]] && keep=$val
    fi
  done
  _torvex_cui_words+=("$val")
  _torvex_cui_quote=$q
  [[ -n $q ]] && keep=$qkeep
  _torvex_cui_keep=$keep
}

# Adds to COMPREPLY each argument that begins with the word under the cursor,
# written so that the shell reads it back unchanged.
_torvex_cui_offer() {
  local cur=${_torvex_cui_words[-1]} keep=$_torvex_cui_keep q=$_torvex_cui_quote
  local v rest
  for v; do
    [[ $v == "$cur"* ]] || continue
    rest=${v:${#keep}}
    case $q in
      "'") rest=${rest//\'/\'\\\'\'} ;;
      '"') rest=${rest//\\/\\\\}; rest=${rest//\"/\\\"}; rest=${rest//\$/\\\$}
           rest=${rest//\`/\\\`} ;;
      *) printf -v rest '%q' "$rest"; [[ $rest == "''" ]] && rest='' ;;
    esac
    COMPREPLY+=("$rest")
  done
}

_torvex_cui() {
  local line
  COMPREPLY=()
  if [[ -n ${COMP_LINE-} ]]; then
    line=${COMP_LINE:0:${COMP_POINT:-${#COMP_LINE}}}
  else
    local IFS=' '
    line="${COMP_WORDS[*]:0:COMP_CWORD+1}"
  fi
  local -a _torvex_cui_words
  local _torvex_cui_keep _torvex_cui_quote
  _torvex_cui_split "$line"
  local cword=$((${#_torvex_cui_words[@]} - 1))
  local -a words=("${_torvex_cui_words[@]}")

  if ((cword == 1)); then
    _torvex_cui_offer ls start stop tag untag
    return 0
  fi
  [[ ${words[1]-} == tag || ${words[1]-} == untag ]] || return 0

  local listing
  listing=$(_torvex_cui_ls "${words[0]}")
  if ((cword == 2)); then
    local -a nums
    mapfile -t nums < <(_torvex_cui_parse numbers <<<"$listing")
    compopt -o nosort 2>/dev/null
    _torvex_cui_offer "${nums[@]}"
    return 0
  fi

  # The number as the tool reads it: optional sign, decimal digits.
  local id='' digits=${words[2]#[+-]}
  if [[ $digits =~ ^[0-9]{1,18}$ && ${words[2]} != -* ]]; then
    id=$((10#$digits))
  fi
  local mode=add
  [[ ${words[1]} == untag ]] && mode=remove
  local -a tags offer
  mapfile -t tags < <(_torvex_cui_parse "$mode" "$id" <<<"$listing")
  local t w given
  for t in "${tags[@]}"; do
    given=''
    for w in "${words[@]:3:cword-3}"; do
      [[ $w == "$t" ]] && given=1 && break
    done
    [[ -n $given ]] || offer+=("$t")
  done
  _torvex_cui_offer "${offer[@]}"
  return 0
}

complete -F _torvex_cui torvex-cui
