package Faults::Detail;
use strict;
use warnings;

our @IVARS = qw(taskId kind);

'Faults::Detail';
