# Every interpreter that boots the bridge gets the operators of handles, not only the first:
# an interpreter made from Perl prints and compares handles like this one.
use strict;
use warnings;
use File::Temp qw(tempfile);
use Test::More;

# Interpreters that QFQuilletInterp creates find Vantle.pm through the defaults entry
# "Quillet" "LIBRARY".
BEGIN {
    my @dirs = grep { m{/(?:PerlWeb|PerlBridge)/lib$} } @INC;
    my ($fh, $defaults) = tempfile(UNLINK => 1);
    print {$fh} 'Quillet LIBRARY ', join(':', @dirs), "\n";
    close $fh;
    $ENV{VANTLE_DEFAULTS} = $defaults;
}

use Quillet;
use Quillet::Overload;

my $pool = NSAutoreleasePool->new;
my $code = <<'PERL';
    my $pool = NSAutoreleasePool->new;
    my ($a, $b, $c) = (Quillet::obj(2.5), Quillet::obj(2.5), Quillet::obj(2.7));
    my $answer = join '|', "$a", ($a == $b ? 'same' : 'other'), ($a == $c ? 'same' : 'other'),
        ($a eq '2.5' ? 'equal' : 'unequal'), (Quillet::nil() ? 'true' : 'false');
    $pool->release;
    $answer;
PERL
my $expected = '2.5|same|other|equal|false';

my $here = eval $code;
is($here, $expected, 'handles in this interpreter');

my $other = QFQuilletInterp->alloc->init;
ok(${$other} && !Quillet::object_is_bad($other), 'a second interpreter');
my $result = $other->mortalEval_($code);
is($result->descr, $expected, '... whose handles print and compare the same way');
$result->free;
$other->free;

is(eval $code, $expected, 'and this interpreter\'s still do');

done_testing;
