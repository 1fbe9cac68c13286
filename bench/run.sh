#!/usr/bin/env bash
# Runs every benchmark and prints one table of ratios measured in this run.
#   bench/run.sh [ROUNDS] [SECTIONS]
#     ROUNDS     rounds of each uninstall measurement (default 3)
#     SECTIONS   a comma-separated choice of stream, wine, uninstall, scale,
#                startup, extract (default: all of them)
# Needs: scripts/bootstrap.sh bench (NSIS, wixl, valgrind). The ratios of the
# uninstall rows are the medians of each round's own ratio. Builds the benchmark
# programs of the bench and win64 presets; the uninstaller and two task
# libraries with the delivery's size settings for 64-bit Windows (win64-size:
# the start-up must carry what users get, and wine64 loads only 64-bit
# libraries); and the deliverables of win32 for the size table
# (scripts/sizes.sh). Nothing here is a test: no figure passes or fails; but
# a row whose measurement failed says so, and the script then exits 1.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/usage.sh
. "$here/scripts/usage.sh"
usage_help "$0" "$@"
cd "$here"
rounds=${1:-3}
only=${2:-stream,wine,uninstall,scale,startup,extract}
case "$rounds" in ''|*[!0-9]*|0) usage_error "$0" "ROUNDS is a number of rounds, 1 or more: $rounds" ;; esac
for s in ${only//,/ }; do
  case "$s" in stream|wine|uninstall|scale|startup|extract) ;; *) usage_error "$0" "no such section: $s" ;; esac
done
want() { [[ ",$only," == *",$1,"* ]]; }
folders=100
files=10000
out=$here/build/bench-results
rm -rf "$out" && mkdir -p "$out"

scripts/bootstrap.sh bench >/dev/null
# Only what the benchmarks run.
build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$(nproc)" --target "${@:2}" >/dev/null; }
want stream && build bench projectstream_bench
build win64 uninstbench streambench extractbench startbench wizdriver uninstall
build win64-size uninstall Kestrom Harrowby
bin=$here/build/win64/bin
shipped=$here/build/win64-size/bin

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "nan" }'; }
rows=()
row() { rows+=("$(printf '| %s | %s | %s | %s |' "$1" "$2" "$3" "$4")"); }
# A measurement that failed gives no figure: its row says so, and the run
# ends with exit 1.
failed=0
failrow() { rows+=("$(printf '| %s | FAILED: %s | | |' "$1" "$2")"); failed=1; echo "   FAILED: $1: $2" >&2; }
positive() {  # positive VALUE... -> all are numbers above 0
  local v
  for v in "$@"; do awk -v v="$v" 'BEGIN { exit !(v ~ /^[0-9]+(\.[0-9]+)?$/ && v > 0) }' || return 1; done
}
# checkedrow NAME OURS BASELINE RATIO VALUE... : the row when every VALUE is a
# positive number, a failed row otherwise.
checkedrow() {
  local name=$1 ours=$2 base=$3 ratio=$4
  shift 4
  if positive "$@"; then row "$name" "$ours" "$base" "$ratio"; else failrow "$name" "no measurement (got: ${*:-nothing})"; fi
}
load() { uptime | sed -n 's/.*load average: //p'; }
load_start=$(load)

if want stream; then
# Processor time of the loops, not wall time: on a shared machine the wall
# time of a loop is mostly waiting for a core.
echo "== 1. project stream, 100,000 nodes, native (Google Benchmark, processor time)"
build/bench/bin/projectstream_bench --benchmark_min_time=1 --benchmark_format=json >"$out/stream.json" 2>/dev/null
# glibc hands the freed tree back to the system after each round, so every
# round's read starts on fresh pages while fread's one buffer stays mapped.
# The same two loops again with freed memory kept for both.
GLIBC_TUNABLES=glibc.malloc.trim_threshold=4294967295:glibc.malloc.mmap_threshold=4294967295 \
  build/bench/bin/projectstream_bench --benchmark_filter='^(RawRead|ProjectRead)$' --benchmark_min_time=1 \
  --benchmark_format=json >"$out/stream-kept.json" 2>/dev/null
build/bench/bin/projectstream_bench --generate
peakline=$(build/bench/bin/projectstream_bench --peak)
peak_native=$(sed -n 's/.*peak memory \([0-9]*\) kB.*/\1/p' <<<"$peakline")
before_native=$(sed -n 's/.*before reading \([0-9]*\) kB.*/\1/p' <<<"$peakline")
fresh_read=$(sed -n 's/.*fresh process: read [0-9.]* ms (cpu \([0-9.]*\) ms).*/\1/p' <<<"$peakline")
fresh_raw=$(sed -n 's/.*fread [0-9.]* ms (cpu \([0-9.]*\) ms).*/\1/p' <<<"$peakline")
fresh_touch=$(sed -n 's/.*first touch of .* ms (cpu \([0-9.]*\) ms).*/\1/p' <<<"$peakline")
touched=$(sed -n 's/.*first touch of \([0-9]*\) nodes x \([0-9]*\) bytes.*/\1 \2/p' <<<"$peakline")
touched_mb=$(awk -v n="${touched% *}" -v b="${touched#* }" 'BEGIN { printf "%.1f", n * b / 1e6 }')
pernode_native=$(awk -v p="$peak_native" -v b="$before_native" 'BEGIN { printf "%.0f", (p - b) * 1024 / 100000 }')
ms() { python3 -c "import json,sys; d=json.load(open(sys.argv[2])); print(round([b['cpu_time'] for b in d['benchmarks'] if b['name']==sys.argv[1]][0], 2))" "$1" "${2:-$out/stream.json}"; }
row "stream read, native, tree memory returned to the system each round" "$(ms ProjectRead) ms" "raw fread $(ms RawRead) ms" "$(ratio "$(ms ProjectRead)" "$(ms RawRead)")"
kept=$out/stream-kept.json
row "stream read, native, freed memory kept for both loops" "$(ms ProjectRead "$kept") ms" "raw fread $(ms RawRead "$kept") ms" "$(ratio "$(ms ProjectRead "$kept")" "$(ms RawRead "$kept")")"
row "stream read, native, one read in a fresh process (processor time)" "$fresh_read ms" "raw fread $fresh_raw ms; first touch of the node records' $touched_mb MB (${touched% *} x ${touched#* } bytes) $fresh_touch ms" "$(ratio "$fresh_read" "$fresh_raw") / $(ratio "$fresh_read" "$fresh_touch")"
row "one node with 65,535 properties, read, native" "$(ms ManyPropertiesRead) ms" "raw fread $(ms RawReadMany) ms" "$(ratio "$(ms ManyPropertiesRead)" "$(ms RawReadMany)")"
row "stream write, native" "$(ms ProjectWrite) ms" "raw fwrite $(ms RawWrite) ms" "$(ratio "$(ms ProjectWrite)" "$(ms RawWrite)")"
row "tree built in memory, no file" "$(ms BuildInMemory) ms" "raw fread $(ms RawRead) ms" "$(ratio "$(ms BuildInMemory)" "$(ms RawRead)")"

echo "== 1a. instructions of one read of the 100,000-node stream (callgrind: steady on a busy machine)"
count() {  # count FUNCTION-PATTERN MODE -> instructions inside the function
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect="$1" \
    build/bench/bin/projectstream_bench "$2" >"$out/callgrind$2.out" 2>"$out/callgrind$2.log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/callgrind$2.log"
}
read_ir=$(count 'readproject*' --read-once)
build_ir=$(count 'makeproject*' --build-once)
nodes=$(sed -n 's/.*nodes \([0-9]*\).*/\1/p' "$out/callgrind--read-once.out")
read_pernode=$((read_ir / nodes))
build_pernode=$((build_ir / nodes))
row "instructions a node, one read of the $nodes-node stream (callgrind, $read_ir in all)" "$read_pernode" "the same tree built in memory, no file: $build_pernode" "$(ratio "$read_pernode" "$build_pernode")"
fi

state=$out/wine
scripts/wine-env.sh start "$state" >/dev/null
trap 'scripts/wine-env.sh stop "$state"' EXIT
# shellcheck disable=SC1091
. "$state/env"
wine() { "$WINELOADER" "$@" | tr -d '\r'; }
drive_c=$WINEPREFIX/drive_c

if want wine; then
echo "== 1b. project stream under wine64"
wine "$bin/streambench.exe" 'C:\' 5 >"$out/stream-wine.txt"
get() { awk -v k="$1" '$1 == k { print $2 }' "$out/stream-wine.txt"; }
row "stream read, wine64" "$(get read_ms) ms" "raw fread $(get raw_read_ms) ms" "$(ratio "$(get read_ms)" "$(get raw_read_ms)")"
row "stream write, wine64" "$(get write_ms) ms" "raw fwrite $(get raw_write_ms) ms" "$(ratio "$(get write_ms)" "$(get raw_write_ms)")"
fi

mkdir -p "$drive_c/bench/prog"
# ourrun ROOT FOLDERS FILES LOG -> "engine success total" in ms, the product
# made afresh and uninstalled by the real program driven through its wizard;
# nothing when it did not end on the success page with every file gone.
ourrun() {
  wine "$bin/uninstbench.exe" make "$1" 'C:\bench\prog\uninstall.manifesto' "$2" "$3" >/dev/null || return 0
  wine "$bin/wizdriver.exe" --times --timeout 900 --cwd 'C:\bench' -- 'C:\bench\prog\uninstall.exe' >"$4" || true
  local unix left
  unix=$drive_c/${1#C:\\}
  left=$( (find "${unix//\\//}" -type f 2>/dev/null || true) | wc -l)
  if [ "$left" -ne 0 ]; then echo "   our uninstaller left $left files" >&2; return 0; fi
  # The engine: Next pressed to the success page first seen painted. The
  # start to that page less the time the welcome page waited for the driver's
  # Next (its settling): the program's own time. The whole process: start to
  # exit, the driver's waits included.
  awk '$2 == "shown" && $3 == "114" && !w { w = $1 } $2 == "press" && $3 == "next" && !n { n = $1 }
       $2 == "shown" && $3 == "118" && !s { s = $1 } $2 == "exit" && $3 == "0" { t = $1 }
       END { if (w && n && s && t) print s - n, s - (n - w), t }' "$4"
}
# barerun ROOT FOLDERS FILES -> ms of the bare loop over the same tree
barerun() {
  wine "$bin/uninstbench.exe" make "$1" 'C:\bench\unused.manifesto' "$2" "$3" >/dev/null || return 0
  wine "$bin/uninstbench.exe" bare "$1" "$2" "$3" || true
}
cp "$bin/uninstall.exe" "$drive_c/bench/prog/uninstall.exe"
# The median of the rounds; nothing when any round failed.
mediangood() { local v; for v in "$@"; do positive "$v" || return 0; done; printf '%s\n' "$@" | median; }
# roundratio "A1 A2 .." "B1 B2 .." -> the median of the rounds' own ratios
# A/B: each round's two runs met the same load, while the load may change
# between rounds. Nothing when any round failed.
roundratio() {
  local -a tops bottoms ratios=()
  local i
  read -ra tops <<<"$1"
  read -ra bottoms <<<"$2"
  [ ${#tops[@]} -gt 0 ] && [ ${#tops[@]} = ${#bottoms[@]} ] || return 0
  for i in "${!tops[@]}"; do
    positive "${tops[$i]}" "${bottoms[$i]}" || return 0
    ratios+=("$(ratio "${tops[$i]}" "${bottoms[$i]}")")
  done
  printf '%s\n' "${ratios[@]}" | median
}

if want uninstall; then
echo "== 2. uninstalling $files files in $folders folders, $rounds rounds each"
wine "$bin/uninstbench.exe" nsis 'C:\bench\nsis' $folders $files 'C:\bench\bench.nsi' >/dev/null
wine "$bin/uninstbench.exe" nsis 'C:\bench\nsisw' $folders $files 'C:\bench\bench-window.nsi' window >/dev/null
(cd "$drive_c/bench" && makensis -V1 bench.nsi >/dev/null && makensis -V1 bench-window.nsi >/dev/null)
wine "$drive_c/bench/bench-setup.exe" /S >/dev/null
wine "$drive_c/bench/bench-setup-window.exe" /S >/dev/null
# Windows Installer as Wine implements it: wixl on the host packs the same
# tree into an MSI, one component a file; each round installs it (untimed)
# and times its removal.
wine "$bin/uninstbench.exe" make 'C:\bench\wixsrc' 'C:\bench\unused.manifesto' $folders $files >/dev/null
wine "$bin/uninstbench.exe" wix 'C:\bench\wixsrc' $folders $files 'C:\bench\bench.wxs' >/dev/null
(cd "$drive_c/bench" && wixl -o bench.msi bench.wxs) || echo "   wixl could not build the MSI" >&2
rm -rf "$drive_c/bench/wixsrc"
msiexec='C:\windows\system32\msiexec.exe'
ours_total=() ours_engine=() ours_success=() bare=() nsis=() nsisw=() msi=()
for r in $(seq 1 "$rounds"); do
  # our uninstaller, driven through its wizard
  read -r engine success total < <(ourrun 'C:\bench\tree' $folders $files "$out/ours-$r.log"; echo)
  ours_total+=("${total:-}") ours_engine+=("${engine:-}") ours_success+=("${success:-}")
  # the bare loop over the same tree
  bare+=("$(barerun 'C:\bench\tree' $folders $files)")
  # NSIS, silent, waited for
  wine "$bin/uninstbench.exe" make 'C:\bench\nsis' 'C:\bench\unused.manifesto' $folders $files >/dev/null
  nsis+=("$(wine "$bin/uninstbench.exe" run 'C:\bench\nsis\uninst.exe' /S '_?=C:\bench\nsis' || true)")
  left=$(find "$drive_c/bench/nsis" -name '*.dat' 2>/dev/null | wc -l)
  [ "$left" -eq 0 ] || { echo "   round $r: NSIS left $left files"; nsis[-1]=; }
  # NSIS with its window shown and the details hidden (its default), closing itself
  wine "$bin/uninstbench.exe" make 'C:\bench\nsisw' 'C:\bench\unused.manifesto' $folders $files >/dev/null
  nsisw+=("$(wine "$bin/uninstbench.exe" run 'C:\bench\nsisw\uninst.exe' '_?=C:\bench\nsisw' || true)")
  left=$(find "$drive_c/bench/nsisw" -name '*.dat' 2>/dev/null | wc -l)
  [ "$left" -eq 0 ] || { echo "   round $r: NSIS with its window left $left files"; nsisw[-1]=; }
  # Windows Installer, silent; the folder is named again, as Wine's msiexec
  # does not take it from the installed components
  wine "$msiexec" /i 'C:\bench\bench.msi' /qn 'INSTALLDIR=C:\bench\wix' >/dev/null || true
  made=$(find "$drive_c/bench/wix" -name '*.dat' 2>/dev/null | wc -l)
  msi+=("$(wine "$bin/uninstbench.exe" run "$msiexec" /x 'C:\bench\bench.msi' /qn 'INSTALLDIR=C:\bench\wix' || true)")
  left=$(find "$drive_c/bench/wix" -name '*.dat' 2>/dev/null | wc -l)
  [ "$made" -eq "$files" ] && [ "$left" -eq 0 ] || { echo "   round $r: Windows Installer installed $made files, left $left"; msi[-1]=; }
  echo "   round $r: ours ${total:-?} ms (engine ${engine:-?} ms, success page at ${success:-?} ms), bare ${bare[-1]} ms, NSIS ${nsis[-1]} ms, NSIS window ${nsisw[-1]} ms, Windows Installer ${msi[-1]} ms"
done
m_total=$(mediangood "${ours_total[@]}")
m_engine=$(mediangood "${ours_engine[@]}")
m_success=$(mediangood "${ours_success[@]}")
m_bare=$(mediangood "${bare[@]}")
m_nsis=$(mediangood "${nsis[@]}")
m_nsisw=$(mediangood "${nsisw[@]}")
m_msi=$(mediangood "${msi[@]}")
rr() { roundratio "$1" "$2"; }
T="${ours_total[*]}" E="${ours_engine[*]}" S="${ours_success[*]}" B="${bare[*]}" N="${nsis[*]}" NW="${nsisw[*]}" M="${msi[*]}"
checkedrow "uninstall whole process (start to exit) vs NSIS silent" "$m_total ms" "NSIS silent $m_nsis ms" "$(rr "$T" "$N")" "$(rr "$T" "$N")"
checkedrow "the same vs NSIS with its window (details hidden)" "$m_total ms" "NSIS window $m_nsisw ms" "$(rr "$T" "$NW")" "$(rr "$T" "$NW")"
checkedrow "the same vs Windows Installer (wixl MSI, msiexec /x /qn)" "$m_total ms" "msiexec /x $m_msi ms" "$(rr "$T" "$M")" "$(rr "$T" "$M")"
checkedrow "uninstall engine (Next to the success page) vs bare loop" "$m_engine ms" "bare loop $m_bare ms" "$(rr "$E" "$B")" "$(rr "$E" "$B")"
checkedrow "uninstall start to the success page (less the welcome page's wait for Next) vs bare loop" "$m_success ms" "bare loop $m_bare ms" "$(rr "$S" "$B")" "$(rr "$S" "$B")"
checkedrow "uninstall whole process (start to exit, the driver's waits included) vs bare loop" "$m_total ms" "bare loop $m_bare ms" "$(rr "$T" "$B")" "$(rr "$T" "$B")"
checkedrow "NSIS silent vs bare loop" "$m_nsis ms" "bare loop $m_bare ms" "$(rr "$N" "$B")" "$(rr "$N" "$B")"
checkedrow "NSIS with its window vs bare loop" "$m_nsisw ms" "bare loop $m_bare ms" "$(rr "$NW" "$B")" "$(rr "$NW" "$B")"
checkedrow "Windows Installer (msiexec /x /qn) vs bare loop" "$m_msi ms" "bare loop $m_bare ms" "$(rr "$M" "$B")" "$(rr "$M" "$B")"
fi

if want scale; then
echo "== 2a. scale: 1,000, 10,000 and 100,000 files, 100 a folder, $rounds rounds each"
for n in 1000 10000 100000; do
  f=$((n / 100))
  engines=() successes=() bares=()
  for r in $(seq 1 "$rounds"); do
    read -r engine success total < <(ourrun 'C:\bench\scale' $f $n "$out/scale-$n-$r.log"; echo)
    engines+=("${engine:-}") successes+=("${success:-}")
    bares+=("$(barerun 'C:\bench\scale' $f $n)")
    echo "   $n files, round $r: engine ${engine:-?} ms, success page at ${success:-?} ms, bare ${bares[-1]} ms"
  done
  # The peak in one more run of its own: following the process costs the
  # Wine server time, so this run is not timed.
  wine "$bin/uninstbench.exe" peak uninstall.exe 120 >"$out/peak-$n.txt" &
  watcher=$!
  ourrun 'C:\bench\scale' $f $n "$out/scale-$n-peak.log" >/dev/null
  wait $watcher || true
  peak=$(tr -d '\r' <"$out/peak-$n.txt")
  e=$(mediangood "${engines[@]}") s=$(mediangood "${successes[@]}") b=$(mediangood "${bares[@]}")
  re=$(roundratio "${engines[*]}" "${bares[*]}") rs=$(roundratio "${successes[*]}" "${bares[*]}")
  checkedrow "scale, $n files in $f folders: engine (Next to the success page) vs bare loop" "$e ms" "bare loop $b ms" "$re" "$re"
  checkedrow "scale, $n files: start to the success page (less the welcome page's wait) vs bare loop" "$s ms" "bare loop $b ms" "$rs" "$rs"
  checkedrow "scale, $n files: the uninstaller's peak working set" "$peak kB" "" "" "$peak"
  eval "peak_$n=\$peak"
done
if positive "${peak_1000:-}" "${peak_100000:-}"; then
  row "scale: memory the uninstaller takes for each file more (peak at 100,000 files less at 1,000, over 99,000)" "$(awk -v a="$peak_100000" -v b="$peak_1000" 'BEGIN { printf "%.0f", (a - b) * 1024 / 99000 }') bytes" "" ""
fi
fi

if want startup; then
echo "== 3. start-up to the welcome page, with the uninstaller and libraries as shipped"
# The program and the libraries built with the delivery's size settings; the
# time is the driver's first sight of the welcome page painted, before it
# settles the page.
cp "$shipped/uninstall.exe" "$drive_c/bench/prog/uninstall.exe"
libs=()
for i in 1 2 3 4; do libs+=("Z:${shipped//\//\\}\\Kestrom.dll=REGI" "Z:${shipped//\//\\}\\Harrowby.dll=UINS"); done
kb() { echo $(( ($(stat -c %s "$1") + 1023) / 1024 )); }
welcome() {  # -> median ms from the start to the welcome page's first paint
  local times=()
  for r in $(seq 1 "$rounds"); do
    wine "$bin/wizdriver.exe" --times --timeout 120 --cancel-at 114 --cwd 'C:\bench' -- 'C:\bench\prog\uninstall.exe' >"$out/start.log" || true
    times+=("$(awk '$2 == "shown" && $3 == "114" { print $1; exit }' "$out/start.log")")
  done
  printf '%s\n' "${times[@]}" | median
}
wine "$bin/uninstbench.exe" manifest 'C:\bench\prog\uninstall.manifesto' 0 >/dev/null
empty=$(welcome)
wine "$bin/uninstbench.exe" manifest 'C:\bench\prog\uninstall.manifesto' 10000 "${libs[@]}" >/dev/null
full=$(welcome)
wine "$bin/startbench.exe" 'C:\bench\prog\uninstall.manifesto' "$rounds" >"$out/startphases.txt"
sget() { awk -v k="$1" '$1 == k { print $2 }' "$out/startphases.txt"; }
rest=$(awk -v f="$full" -v a="$(sget read_ms)" -v b="$(sget write_ms)" -v c="$(sget check_ms)" -v d="$(sget load_ms)" \
  'BEGIN { printf "%.0f", f - a - b - c - d }')
manifest_kb=$(kb "$drive_c/bench/prog/uninstall.manifesto")
row "start-up to the welcome page's first paint, 10,000 nodes and 8 task libraries as shipped (Kestrom.dll $(kb "$shipped/Kestrom.dll") KB, Harrowby.dll $(kb "$shipped/Harrowby.dll") KB; manifest $manifest_kb KB) vs empty manifest" "$full ms" "empty $empty ms" "$(ratio "$full" "$empty")"
row "the same, its phases: reading, writing, checking, loading (each timed alone), process start and wizard (the rest)" "$(sget read_ms) + $(sget write_ms) + $(sget check_ms) + $(sget load_ms) + $rest ms" "empty manifest, all of it: $empty ms" ""
fi

if want extract; then
echo "== 4. prerequisite installer extraction, 64 MiB as 64 KiB compressed chunks"
wine "$bin/extractbench.exe" 'C:\bench\extract' "$rounds" >"$out/extract.txt" || echo "   extractbench failed" >&2
xget() { awk -v k="$1" '$1 == k { print $2 }' "$out/extract.txt"; }
if [ "$(xget failed_runs)" = 0 ]; then
  checkedrow "installer extraction through Parvane (question closed to last write, 64 MiB run minus small run; peak $(xget peak_task_mib) MiB)" "$(xget extract_ms) ms" "uncompress+crc32 in memory $(xget raw_ms) ms" "$(xget ratio)" "$(xget extract_ms)" "$(xget raw_ms)"
else
  failrow "installer extraction through Parvane" "$(xget failed_runs) of its runs found no extracted file"
fi
fi

echo
memory=""
want stream && memory+="; peak memory reading 100,000 nodes natively: ${peak_native} kB (${pernode_native} bytes a node)"
want wine && memory+="; peak memory reading them under wine64: $(get peak_kb) kB"
echo "Benchmarks on $(uname -m), $(nproc) cores, $(date -u +%Y-%m-%d), load average $load_start at the start and $(load) at the end$memory"
echo
echo "| measurement | ours | baseline | ratio |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"

echo
scripts/sizes.sh
exit $failed
