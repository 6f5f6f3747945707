# The interpreter object of the script's own interpreter, made by the bridge's boot, and the
# evaluation functions of Vantle.pm; an interpreter made from Perl and driven from here.
use strict;
use warnings;
use File::Temp qw(tempfile);
use Test::More;

# Interpreters that QFQuilletInterp creates find Vantle.pm through the defaults entry
# "Quillet" "LIBRARY": this process's defaults file names the project's module directories.
my $defaults;
BEGIN {
    my @dirs = grep { m{/(?:PerlWeb|PerlBridge)/lib$} } @INC;
    my $fh;
    ($fh, $defaults) = tempfile(UNLINK => 1);
    print {$fh} 'Quillet LIBRARY ', join(':', @dirs), "\n";
    close $fh;
    $ENV{VANTLE_DEFAULTS} = $defaults;
}

use Quillet;

is(ref $Quillet::interp, 'Quillet::Object', 'the boot publishes the interpreter object as $Quillet::interp');
my $default = QFQuilletInterp->defaultInterp;
is(${$default}, ${$Quillet::interp}, 'the first interpreter object is the default');
Quillet::bootstrap();
is(${$Quillet::interp}, ${QFQuilletInterp->defaultInterp}, 'a second boot keeps the object');
is(QFQuilletInterp->interpList->count, 1, 'one object in the list');

require_ok('Vantle');

{
    package Quillet::Test::Scope;
    my $lexical = 'hidden';
    ::is(Quillet::EVAL('__PACKAGE__'), 'main', 'EVAL evaluates in package main');
    ::is(Quillet::EVAL('defined $lexical ? "seen" : "unseen"'), 'unseen', 'and sees no lexical of the caller');
}
is_deeply([Quillet::EVAL('(1, 2, 3)')], [1, 2, 3], 'EVAL in list context');
is(scalar Quillet::EVAL('(4, 5, 6)'), 6, 'EVAL in scalar context');
ok(!eval { Quillet::EVAL(qq{die "inner\\n"}); 1 }, 'a death inside EVAL is raised again');
is($@, "inner\n", 'with its text');
ok(!eval { Quillet::EVAL('1 +'); 1 }, 'so is a syntax error');
like($@, qr/syntax error/, 'with Perl\'s message');

my ($fh, $file) = tempfile(UNLINK => 1);
print {$fh} "package Quillet::Test::Sourced;\nsub answer { 42 }\n'Quillet::Test::Sourced';\n";
close $fh;
is(Quillet::SOURCE($file), 'Quillet::Test::Sourced', 'SOURCE answers the value of the file\'s text');
is(Quillet::Test::Sourced::answer(), 42, 'and the file\'s code is defined');
ok(!eval { Quillet::SOURCE("$file.missing"); 1 }, 'a missing file dies');
like($@, qr/^Quillet::SOURCE: cannot open \Q$file\E\.missing: /, 'naming the file');

# A second interpreter, made and driven from this script; this one stays current.
my $pool = NSAutoreleasePool->new;
my $other = QFQuilletInterp->alloc->init;
ok(${$other} != 0 && !Quillet::object_is_bad($other), 'an interpreter object made from Perl');
is(QFQuilletInterp->interpList->count, 2, 'listed');
$main::where = 'here';
my $result = $other->mortalEval_('$main::where = "there"; 6 * 7');
is($result->descr, '42', 'its evaluation answers a wrapper');
$result->free;
my $where = $other->mortalEval_('$main::where');
is($where->descr, 'there', 'its variables are its own');
$where->free;
is($main::where, 'here', 'and this interpreter\'s are untouched');
$other->free;
is(QFQuilletInterp->interpList->count, 1, 'its release takes it out of the list');
is(Quillet::EVAL('1 + 1'), 2, 'this interpreter still runs');

done_testing;
