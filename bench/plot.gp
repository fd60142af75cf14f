# Plots the ratios of a benchmark run (the TSV written by vlfs_bench --tsv)
# against their targets:
#   gnuplot -e "tsv='results.tsv'; png='performance.png'" bench/plot.gp
# Bars are library / comparison (green: target met, red: missed); the black
# dash on each bar is its target. The scale is logarithmic, since the ratios
# run from under a thousandth to about one.
set terminal pngcairo size 1400,700 font "sans,10" noenhanced
set output png
set datafile separator "\t"
set title "baremetal_files against its comparisons: library / comparison (lower is better)"
set logscale y 10
set yrange [0.0005:4]
set ylabel "ratio"
set grid ytics
set style fill solid 0.8 border -1
set boxwidth 0.6
set xtics rotate by -40 left nomirror
set key top left
set bmargin 9
set rmargin 8
plot tsv skip 1 using 0:7:(strcol(9) eq "PASS" ? 0x2e8b57 : 0xcc3333):xtic(1) with boxes lc rgb variable title "ratio", \
     tsv skip 1 using 0:8:(0.35) with xerrorbars pt -1 lc rgb "black" lw 2 title "target"
