# The package bootstrap of Vantle: the banner once per process, the framework's argument
# vector (Vantle::kludge_argv), $Vantle::VLApp, and vantleperl's exit statuses.
use strict;
use warnings;
use Test::More;
use WebTest qw(run_perl);

my $banner = qr/^Vantle 1\.0e8\b.*\n/m;

subtest 'the banner is printed once per process' => sub {
    my @cases = (
        ['loaded once', 'use Vantle; print "done\n"'],
        ['loaded twice, booted again', 'use Vantle; Vantle::bootstrap(); require Vantle; print "done\n"'],
        ['a second interpreter loads it too',
         'use Vantle; my $pool = NSAutoreleasePool->new; my $second = QFQuilletInterp->alloc->init;'
           . ' my $v = $second->eval_errorCode_("defined(&Vantle::kludge_argv) ? q{booted} : q{not booted}", undef);'
           . ' print "second: ", $v->descr, "\n"; $v->free; $second->free; print "done\n"',
         qr/^second: booted$/m],
    );
    # Interpreters that the bridge makes find the project's modules through the defaults entry.
    my $defaults = WebTest::new_dir() . '/defaults';
    open my $fh, '>', $defaults or die;
    print {$fh} 'Quillet LIBRARY ', join(':', grep { m{/(?:PerlWeb|PerlBridge)/lib$} } @INC), "\n";
    close $fh;
    for my $case (@cases) {
        my ($name, $code, $also) = @$case;
        my ($status, $out, $err) = run_perl($code, env => { VANTLE_DEFAULTS => $defaults });
        like($out, $also, "$name: the second interpreter booted Vantle") if $also;
        is($status, 0, "$name: status") or diag($err);
        my @banners = $out =~ /$banner/g;
        is(scalar @banners, 1, "$name: one banner") or diag($out);
        like($out, qr/done\n\z/, "$name: ran to the end");
    }
};

subtest 'Vantle::kludge_argv replaces the framework\'s argument vector' => sub {
    my ($status, $out, $err) = run_perl(<<'CODE');
use Vantle; use Fixtures; Fixtures::load();
$| = 1;
my @warnings;
local $SIG{__WARN__} = sub { push @warnings, $_[0] };
print "start: ", ArgvProbe->argc, " ", (split /\|/, ArgvProbe->argvText)[0], "\n";
my @none = Vantle::kludge_argv();
print "empty: ", ArgvProbe->argc, " ", ArgvProbe->argvText, " returned ", scalar(@none), "\n";
Vantle::kludge_argv("prog", 42);
print "two: ", ArgvProbe->argc, " ", ArgvProbe->argvText, "\n";
Vantle::kludge_argv("a\0b", "", "\x{263a}");
print "three: ", ArgvProbe->argc, " ", ArgvProbe->argvText, "\n";
print "warning: $_" for @warnings;
CODE
    is($status, 0, 'status') or diag($err);
    like($out, qr/^start: 1 \S*vantleperl$/m, 'after the boot the framework sees the program name only');
    like($out, qr/^empty: 0 \|<end> returned 0$/m, 'no arguments: count 0, only the terminating NULL');
    like($out, qr/^two: 2 prog\|42\|<end>$/m, 'a string and a number');
    like($out, qr/^three: 3 a\|\|\\xe2\\x98\\xba\|<end>$/m, 'strings end at their first NUL; text beyond ASCII as its UTF-8 bytes');
    my @warnings = $out =~ /^warning: (.*)$/mg;
    is(scalar @warnings, 2, 'every later call warns');
    like($_, qr/^Vantle::kludge_argv: already called! at -e line \d+\.$/, 'the warning and where') for @warnings;
};

subtest '$Vantle::VLApp follows the framework\'s application variable' => sub {
    my $dir = WebTest::new_dir();
    my ($status, $out, $err) = run_perl(<<"CODE");
use Vantle; my \$pool = NSAutoreleasePool->new;
print "before: ", (\$Vantle::VLApp ? "object" : "nil"), "\n";
Vantle::kludge_argv(\$0, '--dir', '$dir', '--port', 0);
my \$app = QFVantleApplication->alloc->init;
print "after: ", (\$Vantle::VLApp && \$Vantle::VLApp == \$app ? "the application" : "something else"), "\n";
my \$other = NSObject->new;
\$Vantle::VLApp = \$other;
print "assigned: ", (\$Vantle::VLApp == \$other ? "stored" : "not stored"), "\n";
\$Vantle::VLApp = \$app;
CODE
    is($status, 0, 'status') or diag($err);
    like($out, qr/^before: nil$/m, 'nil before the application exists');
    like($out, qr/^after: the application$/m, 'the application once made');
    like($out, qr/^assigned: stored$/m, 'assigning stores into the framework\'s variable');
};

subtest 'exit statuses are Perl\'s' => sub {
    my @cases = (
        ['exit 3', 'use Vantle; exit 3', 3, undef],
        ['a syntax error runs nothing', 'BEGIN { print "compiled\n" } print "ran\n"; my $x = ;', undef, qr/\A(?:compiled\n)?\z/],
        ['a die at run time', 'use Vantle; print "ran\n"; $! = 0; die "stop\n"', 255, qr/ran\n/],
        ['a normal end', 'use Vantle; 1', 0, undef],
    );
    for my $case (@cases) {
        my ($name, $code, $want, $out_like) = @$case;
        my ($status, $out, $err) = run_perl($code);
        # Where no number is given, the status is the one perl itself gives the same script.
        my ($perl_status) = $want // do { my $plain = $code =~ s/use Vantle; //r; (run_perl($plain, program => '/usr/bin/perl'))[0] };
        is($status, $perl_status, "$name: status $perl_status") or diag($err);
        isnt($status, 0, "$name: a failure") if !defined $want || $want;
        like($out =~ s/$banner//r, $out_like, "$name: output") if $out_like;
    }
};

done_testing;
