package InChild;

# Runs a test case in a forked child, so that a crash (a signal, a sanitizer's abort or its
# leak report at exit) fails that case instead of ending the script.
#
#   InChild::case_ok($name, sub { ...; return $value }, $expected);
#
# The case passes when the child ends normally (exit status 0, no signal) and the sub returned
# $expected (compared as a string) or died with it as its text; a qr// for $expected matches
# either text. The child exits through Perl's own exit, so its objects are destroyed and the
# sanitizer's leak check runs there as well.
use strict;
use warnings;
use IO::Handle;
use Test::More;

# Answers { value => ..., died => ..., signal => N, status => N } of the sub run in a child.
sub run {
    my ($code) = @_;
    STDOUT->flush;
    STDERR->flush;
    pipe(my $reader, my $writer) or die "pipe: $!";
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        close $reader;
        Test::More->builder->no_ending(1);
        my $value = eval { $code->() };
        my $report = $@ ne '' ? "died\0$@" : defined $value ? "value\0$value" : "undef\0";
        print {$writer} $report;
        close $writer;
        exit 0;
    }
    close $writer;
    my $report = do { local $/; <$reader> } // '';
    close $reader;
    waitpid($pid, 0);
    my ($signal, $status) = ($? & 127, $? >> 8);
    my ($kind, $text) = split /\0/, $report, 2;
    return {
        signal => $signal,
        status => $status,
        value => ($kind // '') eq 'value' ? $text : undef,
        died => ($kind // '') eq 'died' ? $text : undef,
    };
}

sub case_ok {
    my ($name, $code, $expected) = @_;
    my $r = run($code);
    if ($r->{signal} || $r->{status}) {
        fail("$name: the child ended with signal $r->{signal}, status $r->{status}");
        return 0;
    }
    if (ref $expected eq 'Regexp') {
        return like($r->{died} // $r->{value} // 'undef', $expected, $name);
    }
    return is($r->{died} // $r->{value}, $expected, $name);
}

1;
