# The chart of bench/results/ratios.dat: for every target, quillon's time as a multiple of the
# reference tool's (bars) beside the largest multiple the target allows.
# gnuplot -e "datafile='...'; outfile='...'" bench/ratios.gp
set terminal svg size 1600,720 dynamic font "sans,11" background rgb "white"
set output outfile
set title "quillon / reference tool, medians (lower is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set ylabel "time ratio"
set yrange [0:*]
set grid ytics
set xtics rotate by -40 left font ",9"
set key top left
set bmargin 14
set rmargin 12
plot datafile using 2:xtic(1) title "measured" linecolor rgb "#3465a4", \
     '' using 3 title "target (at most)" linecolor rgb "#ef2929"
