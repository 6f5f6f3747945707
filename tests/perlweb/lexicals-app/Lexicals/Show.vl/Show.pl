package Lexicals::Show;
use strict;
use warnings;

my $greeting = 'hi';
my @numbers = (1, 2, 3);
my %names = (one => 1);
my $counter = 0;
my $shout = sub { return uc $_[0] };

sub hello   { return $greeting }
sub total   { my $t = 0; $t += $_ for @numbers; return $t }
sub names   { return join ',', sort keys %names }
sub shouted { return $shout->($greeting) }
sub tick    { return ++$counter }
sub summary { return join '|', hello(), total(), names(), shouted() }

sub application { return Lexicals::greeting() }
sub evaluations { return $Lexicals::EVALUATIONS }

'Lexicals::Show';
