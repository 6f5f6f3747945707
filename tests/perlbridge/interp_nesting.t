# Perl code that object code runs (evaluations of QFQuilletInterp, tie methods reached by a
# conversion) runs on a stack of its own and nests to a bound; exit and threads leave the
# program whole. Each case runs in a child process or a program of its own, and ends with
# Perl's result or a clear die.
use strict;
use warnings;
use File::Temp qw(tempdir);
use Test::More;

my $dir;
BEGIN {
    # Interpreters made here find Vantle.pm through the defaults entry "Quillet" "LIBRARY".
    $dir = tempdir(CLEANUP => 1);
    my @dirs = grep { m{/(?:PerlWeb|PerlBridge)/lib$} } @INC;
    open(my $out, '>', "$dir/defaults") or die $!;
    print {$out} 'Quillet LIBRARY ', join(':', @dirs), "\n";
    close $out;
    $ENV{VANTLE_DEFAULTS} = "$dir/defaults";
}

use Quillet;
use Vantle ();
use Isolated;

my $perl = $ENV{VANTLE_PERL} // $^X;
my $outside = q{Can't "last" outside a loop block};
my $too_deep = qr/Perl code nested through object code more than 100 levels/;

package Leaving {
    sub TIESCALAR { my ($class, $code) = @_; bless {code => $code}, $class }
    sub FETCH { $_[0]{code}->() }
}

# The first line of $@ after a failed evaluation, without its place.
sub reason { my ($error) = @_; $error =~ s/ at \(eval \d+\) line \d+\.\n.*//sr }

our ($f, $g, $n);
my @cases = (
    # loop control cannot leave the evaluation
    ['last in mortalEval: inside a loop', sub {
        my @seen;
        for (1 .. 3) { $Quillet::interp->mortalEval_('last'); push @seen, reason($@) }
        join('|', @seen, 'after');
    }, "value: $outside|$outside|$outside|after"],
    ['next OUTER in mortalEval: inside two loops', sub {
        my $turns = 0;
        OUTER: for my $i (1 .. 2) { for my $j (1 .. 2) { $Quillet::interp->mortalEval_('next OUTER'); $turns++ } }
        "$turns turns";
    }, 'value: 4 turns'],
    ['redo in eval:errorCode: answers the error', sub {
        my $code = Quillet::Ptr::new('int *');
        Quillet::Ptr::malloc($code);
        my $result = $Quillet::interp->eval_errorCode_('redo', $code);
        Quillet::Ptr::FETCH($code) . '|' . reason($result->descr);
    }, q{value: 1|Can't "redo" outside a loop block}],
    ['last in a second interpreter', sub {
        my $other = QFQuilletInterp->alloc->init;
        my $turns = 0;
        for (1 .. 3) { $other->mortalEval_('last'); $turns++ }
        "$turns turns";
    }, 'value: 3 turns'],
    ['last in a tie method that a conversion runs', sub {
        tie my $tied, 'Leaving', sub { last };
        my $turns = 0;
        for (1 .. 2) { eval { NSString->stringWithCString_($tied) }; $turns++ }
        "$turns turns|" . ($@ =~ /\Q$outside\E/ ? 'refused' : $@);
    }, 'value: 2 turns|refused'],
    # nesting: fifty levels run, a recursion without end dies
    ['evaluations nested fifty deep', sub {
        $n = 0;
        $g = sub { $main::n++ < 50 ? $Quillet::interp->mortalEval_(q{$main::g->()})->descr : 'bottom' };
        $g->();
    }, 'value: bottom'],
    ['an evaluation that evaluates itself', sub {
        $f = sub { $Quillet::interp->mortalEval_(q{$main::f->()}) };
        $f->();
    }, $too_deep],
    ['a call of code that calls itself', sub {
        my $self = $Quillet::interp->compile_errorCode_('$main::f->()', undef);
        $f = sub { $Quillet::interp->call_args_errorCode_listContext_($self, undef, undef, 0) };
        $f->();
    }, $too_deep],
    ['tie methods whose conversions convert more of them', sub {
        $f = sub { tie my $inner, 'Leaving', $main::f; NSString->stringWithCString_($inner)->cString };
        $f->();
    }, $too_deep],
    ['nesting that alternates between two interpreters', sub {
        our $other = QFQuilletInterp->alloc->init;
        $other->mortalEval_(q{our $back = QFQuilletInterp->defaultInterp;
                              $main::f = sub { $main::back->mortalEval_(q{$main::f->()}) }; 1});
        $f = sub { $main::other->mortalEval_(q{$main::f->()}) };
        $f->();
    }, $too_deep],
    # exit in an interpreter that runs no program
    ['exit in a second interpreter fails that evaluation', sub {
        my $other = QFQuilletInterp->alloc->init;
        my $answer = eval { $other->mortalEval_('exit 5'); 'went on' } // $@;
        $answer . '|' . $other->mortalEval_('6*7')->descr;
    }, qr/\Avalue: NXException 1001: QFQuilletInterp: exit 5: this interpreter runs no program that an exit could end at .*\|42\z/s],
);
for my $c (@cases) {
    my ($label, $case, $want) = @$c;
    my $outcome = Isolated::outcome($case);
    ref $want ? like($outcome, $want, $label) : is($outcome, $want, $label);
}

# Whole programs: what they print and how they end.
sub run_program {
    my ($program, $defaults) = @_;
    # (the defaults file goes on the command line: changing %ENV here leaks Perl's copies)
    my $environment = defined $defaults ? "VANTLE_DEFAULTS='$defaults' " : '';
    my $output = `$environment"$perl" -e '$program'` =~ s/\AVantle \S+, the Perl web runtime\n//r;
    return $output . 'status ' . ($? & 127 ? 'signal ' . ($? & 127) : $? >> 8);
}
my $exit_program = 'use Quillet; use Vantle (); END { print "end\n" } print "before\n";';
my @programs = (
    ['exit in a second interpreter leaves the program its END blocks and output',
     $exit_program . ' my $code = Quillet::Ptr::new(q{int *}); Quillet::Ptr::malloc($code);'
         . ' my $w = QFQuilletInterp->alloc->init->eval_errorCode_(q{exit 5}, $code);'
         . ' print "after ", Quillet::Ptr::FETCH($code), " ", $w->descr; exit 3',
     "before\nafter 1 exit 5: this interpreter runs no program that an exit could end\nend\nstatus 3"],
    ['exit from a second interpreter seen as a failure',
     $exit_program . ' eval { QFQuilletInterp->alloc->init->mortalEval_(q{exit 5}) }; print $@ =~ /exit 5/ ? "failed\n" : "?\n"',
     "before\nfailed\nend\nstatus 0"],
    ['exit in the program\'s own interpreter ends the program',
     $exit_program . ' $Quillet::interp->mortalEval_(q{exit 4}); print "not reached\n"',
     "before\nend\nstatus 4"],
    ['a thread, with the bridge loaded',
     'use Quillet; use threads; print threads->create(sub { 1 })->join, "\n"',
     "1\nstatus 0"],
    ['a thread sees no handle and cannot send',
     'use Quillet; use threads; my $h = NSObject->new;'
         . ' print threads->create(sub { (ref $h eq "Quillet::Object" ? "a handle" : "no handle") . "|"'
         . ' . (eval { NSObject->new; 1 } ? "sent" : $@) })->join;'
         . ' print "main: ", (NSObject->new ? "sends" : "?"), "\n"',
     "no handle|Quillet: objects are used only in the thread that loaded Quillet\nmain: sends\nstatus 0"],
);
for my $p (@programs) {
    my ($label, $program, $want) = @$p;
    is(run_program($program), $want, $label);
}

{
    # A library that exits while a new interpreter loads it: the creation fails, the program
    # goes on.
    mkdir "$dir/exiting" or die $!;
    open(my $out, '>', "$dir/exiting/Vantle.pm") or die $!;
    print {$out} "exit 7;\n";
    close $out;
    open($out, '>', "$dir/exiting.defaults") or die $!;
    print {$out} "Quillet LIBRARY $dir/exiting\n";
    close $out;
    is(run_program('use Quillet; END { print "end\n" } my $i = QFQuilletInterp->alloc->init;'
                   . ' print Quillet::nil($i) ? "not made\n" : "made\n"', "$dir/exiting.defaults"),
       "not made\nend\nstatus 0", 'an exit while a new interpreter starts fails its creation');
}

done_testing;
