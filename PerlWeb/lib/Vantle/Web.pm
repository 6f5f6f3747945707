package Vantle;

# The web part of the runtime's Perl library: serving an application directory whose
# application script and page packages are Perl (the documentation is at the end).

use strict;
use warnings;

use Vantle ();

BEGIN {
    # The runtime's native part, once per interpreter.
    Vantle::bootstrap() if defined &Vantle::bootstrap && !defined &Vantle::kludge_argv;
}

# The framework's options by their Perl names (--max-sessions-per-address is
# max_sessions_per_address): [option, placeholder or undef for a switch].
sub _framework_options {
    my %options;
    for my $pair (Vantle::application_options()) {
        my ($name, $argument) = @$pair;
        (my $key = $name) =~ s/^--//;
        $key =~ tr/-/_/;
        $options{$key} = [$name, $argument];
    }
    return \%options;
}

# The framework's argument vector for run_application's options.
sub _arguments {
    my (%given) = @_;
    my $known = _framework_options();
    my $raw = delete $given{options};
    die "Vantle::run_application: options => must be an array reference\n" if defined $raw && ref $raw ne 'ARRAY';
    # Edited files are seen by the next request unless asked otherwise.
    $given{caching} = 0 unless exists $given{caching};
    my @arguments = ($0);
    for my $key (sort keys %given) {
        my $option = $known->{$key} or die "Vantle::run_application: unknown option \"$key\"\n";
        my ($name, $argument) = @$option;
        my $value = $given{$key};
        if (!defined $argument) {
            push @arguments, $name if $value;
            next;
        }
        die "Vantle::run_application: $key needs a value\n" unless defined $value;
        $value = $value ? 'on' : 'off' if $argument eq 'on|off' && $value !~ /\A(?:on|off)\z/;
        push @arguments, $name, "$value";
    }
    push @arguments, map {"$_"} @$raw if $raw;
    if (my $refusal = Vantle::check_application_options(@arguments)) {
        die "Vantle::run_application: $refusal\n";
    }
    return @arguments;
}

sub run_application {
    die "Vantle::run_application: options come in pairs (name => value)\n" if @_ % 2;
    my %options = @_;
    my $dir = $options{dir};
    die "Vantle::run_application: no application directory\n" unless defined $dir && length $dir;
    die "Vantle::run_application: $dir is not a directory\n" unless -d $dir;
    Vantle::kludge_argv(_arguments(%options));
    # From here SIGTERM and SIGINT end the request loop, and run_application returns; a
    # handler of the script's own in %SIG runs then.
    Vantle::hold_stop_signals();
    my $served = eval {
        # Each request drains its own pool; this one holds what the start-up makes.
        my $pool = NSAutoreleasePool->new;
        my $app = QFVantleApplication->alloc->init;
        die "Vantle::run_application: the application could not be made (see above)\n" unless $app;
        # Caching on: templates and Perl files are read once.
        QFVantleApplication->setLoadOnceOnly_($app->isCachingEnabled ? 1 : 0);
        $app->run ? 1 : 0;
    };
    my $error = $@;
    Vantle::release_stop_signals();
    die $error unless defined $served;
    return $served;
}

1;

__END__

=head1 NAME

Vantle::Web - serve a web application whose pages are Perl packages

=head1 SYNOPSIS

    use Vantle::Web;
    exit !Vantle::run_application(dir => 'Tasks', port => 8080);

Run it with C<vantleperl> (F<build/bin/vantleperl>), the Perl interpreter that carries the
web runtime.

=head1 DESCRIPTION

C<Vantle::run_application> serves the application directory I<dir> over HTTP on 127.0.0.1
and prints the address it serves (C<veltrane: serving http://127.0.0.1:PORT/Name>). It
returns when the server stops: true after a SIGTERM or SIGINT (the request in progress is
answered first), false when it cannot listen (the reason is on standard error). It dies,
naming the option, for an unknown option or a value the framework refuses.

SIGTERM and SIGINT end the request loop promptly, wherever the script set C<$SIG{TERM}> or
C<$SIG{INT}>; a handler of the script's own then runs once C<run_application> has returned,
so that C<exit !Vantle::run_application(...)> ends with status 0 and runs C<END> blocks.

=head1 OPTIONS

Every option of the framework (the list that C<veltrane-launch --help> prints) is an option
of C<run_application>, spelled with underscores: C<--max-sessions-per-address 500> is
C<< max_sessions_per_address => 500 >>. A switch is given a true value
(C<< no_host_lookup => 1 >>).

=over

=item dir => PATH

The application directory (required). Its last name is the first part of every URL:
F<Tasks/> serves C</Tasks/Main>.

=item port => N

The port on 127.0.0.1; 0 (the default) takes any free port.

=item caching => 0 or 1

0 (the default here): a changed template or Perl file is read again by the next request,
also for a page that was written before the edit. 1: templates and Perl files are read once,
so edits are seen only by a new server. (C<'on'> and C<'off'> work too.)

=item session_timeout => S

Seconds a session lives without requests (default 1800).

=item page_cache => N

Pages kept per session (default 20): an action link works on any of the last N pages the
visitor was shown; an older one answers 410 ("This page has expired").

=item max_sessions => N

Live sessions at most (default 10000); the least recently used sessions without stored
values go first.

=item max_sessions_per_address => N

Sessions made by one client address (default 100). Behind a proxy every visitor comes from
the proxy's address: raise it to the number of visitors you expect.

=item hosts_table => FILE

Client host names from this table (lines "address name...") instead of the system.

=item no_host_lookup => 1

Do not look up client host names.

=item max_header_bytes => N

Request headers larger than this are answered 431, a longer request line 414 (default 8192).

=item max_body_bytes => N

Request bodies larger than this are answered 413 (default 1048576).

=item max_fields => N

Header fields and cookies together, and query arguments, at most (default 256).

=item head_timeout => S

Seconds for a whole request head to arrive (default 10).

=item body_timeout => S

Seconds for a whole body to arrive after its head (default 30).

=item max_connections => N

Open connections at most, fewer when the limit of open files is low; when all are open, a new
one replaces one that sends its body or takes its answer below C<min_data_rate>, else the one
that has waited longest for a request (default 1024).

=item max_connections_per_address => N

Open connections from one client address (default 32). Behind a reverse proxy this counts the
connections of all visitors together.

=item min_data_rate => BYTES

Bytes a second a request body must arrive at, and an answer be taken at, not to be the
connection that makes room when all are open: a slow body is answered 408, a slow reader closed
(default 500).

=item data_rate_grace => S

Seconds over which that rate is measured, the first of them a grace period (default 2).

=item host_lookup_timeout => MS

A client host name not found by then counts as unknown (default 2000).

=item password_checks_per_minute => N

Password verifications for one client address per minute (default 20).

=item options => [ARGUMENTS]

Framework arguments as the launcher takes them (C<< options => ['--page-cache', 50] >>),
after the ones above.

=back

=head1 SEE ALSO

The README's section "Writing a web application in Perl": the application directory, the
template language, sessions, actions and what a page sees of Perl data.

=cut
