package Faults::Nul;
sub nul { return "a\0b<c" }
'Faults::Nul';
