package WebTest;

# Helpers of the web runtime's Perl tests: running vantleperl on a script and collecting what
# it wrote, writing small application directories, and the check that a request to a served
# application (DemoServer) fails alone.

use strict;
use warnings;
use File::Path qw(make_path);
use File::Spec;
use File::Temp qw(tempdir);
use IPC::Open3 qw(open3);
use Symbol qw(gensym);
use Test::More ();

use Exporter 'import';
our @EXPORT_OK = qw(run_perl application_code write_file write_files new_dir link_of action_of fields_of fails_alone);

# (exit status, stdout, stderr) of vantleperl (or $program) running the code given as -e;
# options: program, switches, args, env (a hash of variables for the child).
sub run_perl {
    my ($code, %options) = @_;
    my $program = $options{program} // $ENV{VANTLE_PERL} // $^X;
    my $err = gensym;
    # Variables for the child only (env(1)), so the test's own environment stays as it was.
    my @env = $options{env} ? ('env', map { "$_=$options{env}{$_}" } sort keys %{ $options{env} }) : ();
    my $pid = open3(my $in, my $out, $err, @env, $program, @{ $options{switches} // [] }, '-e', $code,
        @{ $options{args} // [] });
    close $in;
    my $stdout = do { local $/; <$out> } // '';
    my $stderr = do { local $/; <$err> } // '';
    waitpid $pid, 0;
    return ($? >> 8, $stdout, $stderr);
}

# The start of a script for run_perl: strict, Vantle loaded, a pool, and $app, a
# QFVantleApplication made for the application directory $dir.
sub application_code {
    my ($dir) = @_;
    return <<"CODE";
use strict; use warnings; no warnings 'once';
use Vantle;
my \$pool = NSAutoreleasePool->new;
Vantle::kludge_argv(\$0, '--dir', '$dir', '--port', 0);
my \$app = QFVantleApplication->alloc->init;
CODE
}

# Writes the text to the file, replacing it; answers the path.
sub write_file {
    my ($path, $text) = @_;
    open my $fh, '>', $path or die "WebTest: cannot write $path: $!\n";
    print {$fh} $text;
    close $fh or die "WebTest: cannot write $path: $!\n";
    return $path;
}

# Writes { relative path => text } under $dir, making directories as needed.
sub write_files {
    my ($dir, %files) = @_;
    for my $name (sort keys %files) {
        my $path = File::Spec->catfile($dir, $name);
        my (undef, $parent) = File::Spec->splitpath($path);
        make_path($parent) if length $parent;
        write_file($path, $files{$name});
    }
    return $dir;
}

sub new_dir { return tempdir(CLEANUP => 1) }

# In a page: the URL of the first link with the given text, the first form's action, and the
# field names of the forms (text and submit inputs), in order.
sub link_of { my ($html, $text) = @_; return $html =~ m{<a href="([^"]+)">\Q$text\E</a>} ? $1 : undef }
sub action_of { my ($html) = @_; return $html =~ m{<form method="post" action="([^"]+)"} ? $1 : undef }
sub fields_of { my ($html) = @_; return $html =~ m{<input type="(?:text|submit)" name="([^"]+)"}g }


# A request to the server that must fail alone: 500, one log line "request ID failed" that
# matches $reason, then the application's Main page ("still serving") is served.
sub fails_alone {
    my ($server, $what, $target, $reason) = @_;
    local $Test::Builder::Level = $Test::Builder::Level + 1;
    my ($log, $status) = $server->logged_by(sub { $server->get($target) });
    Test::More::is($status, 500, "$what: 500");
    my @lines = grep { /request \S+ failed/ } split /\n/, $log;
    Test::More::is(scalar @lines, 1, "$what: one log line") or Test::More::diag($log);
    Test::More::like($lines[0] // '', $reason, "$what: the log says what was wrong") or Test::More::diag($log);
    my ($next, $page) = $server->get($server->url . '/Main');
    Test::More::is($next, 200, "$what: the server answers the next request");
    Test::More::like($page, qr/still serving/, "$what: with the next page");
}

1;
