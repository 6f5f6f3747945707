package Faults::Unclosed;
sub shown { return 1 }
'Faults::Unclosed';
