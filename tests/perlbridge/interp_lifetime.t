# QFQuilletInterp driven from Perl: the do_ forms leave the strings a script gives them alone
# (they are the script's, not malloc'ed ones to take over); an interpreter made by init finds
# the modules this program finds; a wrapper outlives its interpreter harmlessly; an interpreter
# cannot be freed by code that runs in it. Each case runs in a child process.
use strict;
use warnings;
use File::Temp qw(tempdir);
use Test::More;

my $dir;
BEGIN {
    # No defaults entry names module directories: a new interpreter finds them on its own.
    $dir = tempdir(CLEANUP => 1);
    open(my $empty, '>', "$dir/defaults") or die $!;
    close $empty;
    $ENV{VANTLE_DEFAULTS} = "$dir/defaults";
}

use Quillet;
use Vantle ();
use Isolated;

my $file = "$dir/answer.pl";
open(my $out, '>', $file) or die $!;
print {$out} "6*7;\n";
close $out;

our ($answer, $set, $registered) = ('forty-two');
package Plain {
    sub TIESCALAR { bless {text => $_[1]}, $_[0] }
    sub FETCH { $_[0]{text} }
}

# Sends a do_ form to this interpreter's object, then reuses freed memory: answers the
# result's description (with $describe) and the strings given, as they read afterwards.
sub through {
    my ($selector, $describe, @arguments) = @_;
    my $result = Quillet::msg_send($Quillet::interp, $selector, @arguments);
    my @junk = map { ('F' x 34) . $_ } 1 .. 50;
    my $seen = Quillet::nil($result) ? 'nil' : $describe->($result);
    return join '|', $seen, grep { defined && !ref } @_[2 .. $#_];
}
my $text = sub { $_[0]->descr };
my $code = '6*7;' . ' ' x 30;
my @do_forms = (
    ['do_mortalEval:', $text, [$code], '42'],
    ['do_eval:errorCode:', $text, [$code, undef], '42'],
    ['do_eval:errorCode:listContext:', $text, [$code, undef, 1], '42'],
    ['do_eval:errorCode:listContext:interactor:', $text, [$code, undef, 1, undef], '42'],
    ['do_eval2:', sub { $_[0]->count }, [$code], '2'],
    ['do_compile:errorCode:', sub { $_[0]->descr =~ /^CODE/ ? 'code' : 'other' }, [$code, undef], 'code'],
    ['do_mortalEvalFile:', $text, [$file], '42'],
    ['do_evalFile:errorCode:', $text, [$file, undef], '42'],
    ['do_evalFile2:', sub { $_[0]->count }, [$file], '2'],
    ['do_getVar:', $text, ['main::answer' . ''], 'forty-two'],
    ['do_setSVar:toValue:', sub { $main::set }, ['main::set' . '', 'the value set' . ''], 'the value set'],
    ['do_registerObject:asVariableName:', sub { ref $main::registered }, [Quillet::class('NSObject'), 'main::registered' . ''],
     'Quillet::Object'],
    ['do_setVar:to:', sub { 'sent' }, ['main::set' . '', undef], 'sent'],
);
for my $c (@do_forms) {
    my ($selector, $describe, $arguments, $want) = @$c;
    my @strings = grep { defined && !ref } @$arguments;
    # do_setVar: answers its receiver, do_setSVar: too: the check reads what they did instead.
    is(Isolated::outcome(sub { through($selector, $describe, @$arguments) }), join('|', "value: $want", @strings),
       "$selector leaves the strings given from Perl alone");
}
is(Isolated::outcome(sub { tie my $tied, 'Plain', $code; through('do_mortalEval:', $text, $tied) }),
   "value: 42|$code", 'do_mortalEval: given a tied scalar');

# do_ forms whose Perl code (the evaluated text, or a FETCH of a later argument) changes or frees
# the variable that gave a string: the form works on its own copy, and the variable ends as
# the code left it.
our ($c, $name, $value);
package Freeing {
    sub TIESCALAR { my ($class, $code, $text) = @_; bless {code => $code, text => $text}, $class }
    sub FETCH { $_[0]{code}->(); $_[0]{text} }
}
my $after_file = "$dir/after.pl";
open($out, '>', $after_file) or die $!;
print {$out} qq{\$main::c = "z" x 5000; 6*7;\n};
close $out;
sub shown { defined $_[0] ? length $_[0] : 'undef' }
my @changing = (
    ['do_mortalEval: replacing the code\'s variable', 'do_mortalEval:', q{$main::c = "y" x 5000; 42;}, [], '42|5000'],
    ['do_mortalEval: undefining it', 'do_mortalEval:', q{undef $main::c; 42;}, [], '42|undef'],
    ['do_mortalEval: shortening it in place', 'do_mortalEval:', q{substr($main::c, 0, 5, ""); 42;}, [],
     '42|' . (length(q{substr($main::c, 0, 5, ""); 42;}) - 5)],
    ['do_eval:errorCode: replacing it', 'do_eval:errorCode:', q{$main::c = "y" x 5000; 42;}, [undef], '42|5000'],
    ['do_eval2: undefining it', 'do_eval2:', q{undef $main::c; 42;}, [], '2|undef'],
    ['do_mortalEvalFile: replacing the name\'s variable', 'do_mortalEvalFile:', $after_file, [], '42|5000'],
);
for my $k (@changing) {
    my ($label, $selector, $text, $rest, $want) = @$k;
    is(Isolated::outcome(sub {
        $c = $text;
        my $result = Quillet::msg_send($Quillet::interp, $selector, $c, @$rest);
        my @junk = map { ('F' x 34) . $_ } 1 .. 50;
        my $seen = $selector eq 'do_eval2:' ? $result->count : $result->descr;
        "$seen|" . shown($c);
    }), "value: $want", $label);
}
is(Isolated::outcome(sub {
    $name = 'main::value' . '';
    tie my $tied, 'Freeing', sub { undef $main::name; my @junk = map { 'F' x 11 } 1 .. 50 }, 'stored';
    Quillet::msg_send($Quillet::interp, 'do_setSVar:toValue:', $name, $tied);
    "$value|" . shown($name);
}), 'value: stored|undef', 'do_setSVar:toValue: whose value\'s FETCH frees the name');

# The interpreter objects that a script makes.
my @interpreters = (
    ['a new interpreter finds Vantle.pm where this program does', sub {
        my $interp = QFQuilletInterp->alloc->init;
        Quillet::nil($interp) ? 'nil' : $interp->mortalEval_('defined &Quillet::SOURCE ? "found" : "missing"')->descr;
    }, 'found'],
    ['a wrapper freed after its interpreter', sub {
        my $interp = QFQuilletInterp->alloc->init;
        my $wrapper = $interp->mortalEval_('"kept " x 10');
        $interp->free;
        my @junk = map { 'F' x 64 } 1 .. 100;
        my $gone = defined $wrapper->descr ? 'still there' : 'gone with it';
        $wrapper->free;
        $gone;
    }, 'gone with it'],
    ['an interpreter freed from code that runs in it', sub {
        my $interp = QFQuilletInterp->alloc->init;
        my $refusal = $interp->mortalEval_('eval { $Quillet::interp->free; 1 } ? "freed" : $@')->descr;
        $refusal =~ s/ at \(eval \d+\) line \d+\.\n\z//;
        $refusal . '|' . $interp->mortalEval_('6*7')->descr;
    }, 'NXException 1001: QFQuilletInterp: cannot free an interpreter while Perl code runs in it|42'],
    ['an interpreter freed inside a call of its own code', sub {
        my $interp = QFQuilletInterp->alloc->init;
        my $free = $interp->compile_errorCode_('$Quillet::interp->free; "freed"', undef);
        my $error = Quillet::Ptr::new('int *');
        Quillet::Ptr::malloc($error);
        my $result = $interp->call_args_errorCode_listContext_($free, undef, $error, 0);
        Quillet::Ptr::FETCH($error) . '|' . ($result->descr =~ /cannot free an interpreter/ ? 'refused' : $result->descr);
    }, '1|refused'],
);
for my $c (@interpreters) {
    my ($label, $case, $want) = @$c;
    is(Isolated::outcome($case), "value: $want", $label);
}

done_testing;
