# The chart of a kravlon-evolve run's history.csv, as in docs/evolve.md:
#   gnuplot -e "history='DIR/history.csv'; out='docs/evolve-history.png'" bench/evolve/history_chart.gp
# (gnuplot-nox from Debian; a tool for the documents only.)
if (!exists("history")) history = 'history.csv'
if (!exists("out")) out = 'evolve-history.png'
set terminal pngcairo size 900,500 font 'DejaVu Sans,11'
set output out
set datafile separator ','
set key bottom right
set grid
set xlabel 'generation'
set ylabel 'points per match against the benchmark'
set y2label 'diversity'
set y2range [0:1]
set y2tics
set ytics nomirror
set title 'kravlon-evolve against the nine examples'
plot history using 1:2 skip 1 with lines lw 2 title 'best', \
     history using 1:3 skip 1 with lines lw 2 title 'median', \
     history using 1:4 skip 1 with lines lw 1 dt 2 title 'mean', \
     history using 1:5 skip 1 axes x1y2 with lines lw 1 lc rgb '#999999' title 'diversity (right)'
