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

# A switch's value: Perl's true and false as !!1 and !!0 give them (1; 0, '' or undef); any
# other value is refused naming the option.
sub _switch {
    my ($key, $value) = @_;
    return 0 if !defined $value || (!ref $value && ($value eq '' || $value eq '0'));
    return 1 if !ref $value && $value eq '1';
    my $shown = ref $value ? 'a reference' : "\"$value\"";
    die "Vantle::run_application: $key is a switch: 1 or 0 (true or false), not $shown\n";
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
            push @arguments, $name if _switch($key, $value);
            next;
        }
        $value = _switch($key, $value) ? 'on' : 'off'
            if $argument eq 'on|off' && !(defined $value && !ref $value && $value =~ /\A(?:on|off)\z/);
        die "Vantle::run_application: $key needs a value\n" unless defined $value;
        push @arguments, $name, "$value";
    }
    push @arguments, map {"$_"} @$raw if $raw;
    if (my $refusal = Vantle::check_application_options(@arguments)) {
        die "Vantle::run_application: $refusal\n";
    }
    return @arguments;
}

# While run_application serves, `exit` in the application's code (compiled after this file)
# stops the server as SIGTERM does, after a log line saying where it was called: the request
# that called it fails (its code does not go on), the server then stops, and run_application
# returns. Anywhere else (a child process the code forked included) exit is Perl's own.
our $SERVING;    # the serving process's id while it serves
{
    no warnings 'once';
    *CORE::GLOBAL::exit = sub (;$) {
        CORE::exit(@_ ? $_[0] : 0) unless $SERVING && $SERVING == $$;
        my ($file, $line) = (caller)[1, 2];
        print STDERR "Vantle: exit called at $file line $line: the server stops\n";
        $Vantle::VLApp->terminate if $Vantle::VLApp;
        die "exit called at $file line $line: the server stops\n";
    };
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
        local $SERVING = $$;
        $app->run ? 1 : 0;
    };
    my $error = $@;
    Vantle::release_stop_signals();
    die $error unless defined $served;
    return $served;
}

1;

__END__

=encoding utf8

=head1 NAME

Vantle::Web - serve a web application whose pages are Perl packages

=head1 SYNOPSIS

    use Vantle::Web;
    exit !Vantle::run_application(dir => 'Shop', port => 8080);

Run it with C<vantleperl> (F<build/bin/vantleperl>), the Perl interpreter that carries the
web runtime:

    build/bin/vantleperl -MVantle::Web -e 'exit !Vantle::run_application(dir => "Shop", port => 8080)'

=head1 DESCRIPTION

C<Vantle::run_application> serves the application directory I<dir> over HTTP on 127.0.0.1
and prints the address it serves (C<veltrane: serving http://127.0.0.1:PORT/Name>). It
returns when the server stops: true after a SIGTERM, SIGINT or SIGHUP, false when it cannot
listen (the reason is on standard error). It dies, naming the option, for an unknown option or
a value the framework refuses.

SIGTERM and SIGINT end the request loop promptly, wherever the script set C<$SIG{TERM}> or
C<$SIG{INT}>: no new connection is accepted, the request in progress and the requests already
received (queued behind it or pipelined) are answered, and the answers go out for up to
C<stop_seconds>. A page's own C<sleep> or C<select> is not cut short by the signal. A
handler of the script's own then runs once C<run_application> has returned, so that
C<exit !Vantle::run_application(...)> ends with status 0 and runs C<END> blocks.

SIGHUP stops the server the same way, with a line in the log, unless the script set its own
C<$SIG{HUP}> (which then runs, and the server goes on) or ignores it (a server started under
C<nohup>).

The sections below are the whole interface an application's author uses: the files of an
application, the template language, page packages, the application package, sessions, URLs,
characters, and how requests are served.

=head1 AN APPLICATION

An application is a directory; its last name is the first part of every URL (F<Shop/>
serves C</Shop/Main>). A page named I<Page> is a directory F<Page.vl> holding its template
F<Page.html> and, usually, its Perl package F<Page.pl>:

    Shop/Application.pl          package Shop;       ... 'Shop';
    Shop/Main.vl/Main.html       the page's template
    Shop/Main.vl/Main.pl         package Shop::Main; ... 'Shop::Main';
    Shop/Detail.vl/Detail.html
    Shop/Detail.vl/Detail.pl     package Shop::Detail; ... 'Shop::Detail';

Each Perl file ends with its package's name, as a string: that value tells the runtime which
package the file defines. The first page of a session is C<Main>.

F<Application.pl> is evaluated again at every request, and a page's F<.pl> file again when it
changed (or once, with C<< caching => 1 >>). Code at the top level of a file runs each time it
is evaluated, so what must outlast a request lives in package variables that the top level
does not reset (C<our %BOOKS;> keeps its contents; C<our %BOOKS = ();> empties it at every
evaluation; C<our $NEXT //= 1;> sets it once).

A template or a page's file may be a symbolic link; it is followed wherever it points, so
anyone who can write the application directory decides what is served.

=head1 TEMPLATES

A template is HTML with dynamic elements written C<%[kind arguments]>; an element with a body
is closed with C<%[end]> (or C<%[end kind]>). C<%%[> writes a literal C<%[>. Extra HTML
attributes may follow an element's arguments as C<name="value">; they are copied to the tag it
writes:

    %[link details class="more" id="first"]details%[end]

A I<KEY> is a name the page answers (see L</PAGES>) or a dotted path: C<book.title> reads
C<title> of what C<book> answers (a hash's entry, or the method of an object).

=over

=item %[show KEY]

The value's text, HTML-escaped. A number is written in decimal; undef writes nothing.

    <p>%[show book.title]</p>

A value that has no text a page may show fails the request (500) naming the key and what the
value is: a code, glob or scalar reference, a glob, or one of the framework's own objects
such as C<$Vantle::VLApp> (C<%[show thing]: "thing" is a code reference, which has no text to
show>).

=item %[show KEY raw]

The value's text as it is, not escaped (for HTML the page made itself).

    %[show bannerHtml raw]

=item %[if KEY] .. %[end]

=item %[if KEY] .. %[else] .. %[end]

=item %[if not KEY] .. %[end]

The body when the value is true, by Perl's truth: undef, C<"">, C<"0"> and 0 are false, every
reference is true (an empty array reference too: test a count, C<sub hasBooks { scalar
@BOOKS }>), an object's overloaded C<bool> decides for it. C<not> inverts the test.

    %[if hasBooks]<ul>...</ul>%[else]<p>Nothing to read.</p>%[end]
    %[if not book.read]unread%[end]

=item %[each LIST as ITEM] .. %[end]

=item %[each LIST as ITEM at INDEX] .. %[end]

The body once per element of LIST, an array reference, with ITEM set to the element (and
INDEX to 0, 1, ...). ITEM and INDEX are keys of the page: declare them in C<@IVARS>. A
LIST that is undef repeats nothing; anything else that is not an array reference (a hash
reference, a string) fails the request naming what it is.

    %[each books as book at index]<li>%[show index]: %[show book.title]</li>%[end]

=item %[link ACTION] .. %[end]

A hyperlink whose URL runs the page's method ACTION (see L</Actions>).

    %[link toggle]toggle%[end]

=item %[form] .. %[end]

=item %[form ACTION] .. %[end]

A form posting to its page (C<method="post">). The fields inside are stored, then the
pressed button's action runs; with no button pressed (Enter in a field), ACTION runs when
given.

    %[form add]%[field newTitle] %[button add "Add"]%[end]

=item %[field KEY]

A text field that shows KEY's value and, when the form is posted, stores what was typed
under KEY: through the page's method C<setKey> (C<setNewTitle> for C<newTitle>) when it has
one, else into C<< $self->{KEY} >>.

    %[field newTitle size="40"]

=item %[secret KEY]

A password field: it stores as C<%[field]> does and never shows the value.

    %[secret password]

=item %[button ACTION "Label"]

A submit button of the form around it; pressing it runs ACTION.

    %[button save "Save"]

=back

=head1 PAGES

A page's package is an object of its own per page: C<$self> is a hash, and the runtime makes
one page object for each C<pageWithName_> (and for each new session's first page).

    package Shop::Main;
    use strict;
    use warnings;

    our @IVARS = qw(newTitle book index notice);

    sub books { return [ map { $Shop::BOOKS{$_} } @Shop::ORDER ] }
    sub hasBooks { return scalar @Shop::ORDER }

    sub add {
        my $self = shift;
        Shop::add_book($self->{newTitle}) if length($self->{newTitle} // '');
        $self->{newTitle} = '';
        return undef;                  # stay on this page
    }

    'Shop::Main';

=head2 Keys

A key that names a method of the page calls it with no arguments; any other key reads
C<< $self->{KEY} >>.

=over

=item @IVARS

The keys kept in C<$self> that the template may read or set: fields, the items and indexes
of repetitions, values an action leaves for the page. A key the template reads that is
neither a method nor declared fails the request with 500 and a log line such as C<valueForKey:
no ivar "titel" in component "Main" (Shop::Main at .../Main.pl)>. Without C<@IVARS>, a key
counts as declared once the page has set it, when the template sets it, or when the page's
file names it.

    our @IVARS = qw(newTitle book index);

=item @SESSION

In F<Application.pl>: keys that count as declared in the application and in every page (as
if each page's C<@IVARS> named them). It stores nothing by itself; a value lasts for the
session only when it is kept in the session (L</SESSIONS>).

    our @SESSION = qw(visits);

=item @PERSISTENT

Keys of a page kept in the session when the page goes to sleep, under C<Page.key>, and given
back to the next page of that name made in the session.

    our @PERSISTENT = qw(sortOrder);

=item @ACTIONS

When set, the only keys a link, form or button of the page may run.

    our @ACTIONS = qw(add toggle details);

=back

C<selfObject> is reserved: it holds the page's object on the framework's side, read-only.
Any other name may be a key, a method or an action.

=head2 A page lives on between requests

A page object, with its keys, lives as long as the session keeps it (among the last
C<page_cache> pages shown, 20): following a link of a page, reloading it or going back to it
reaches that same object. What an action sets stays for the next showing of that page: an
error message set by an earlier action is shown again until an action clears it.

    sub save {
        my $self = shift;
        if (!length($self->{title} // '')) { $self->{problem} = 'A title, please.'; return undef }
        $self->{problem} = undef;     # cleared, or it stays on the page
        ...
    }

=head2 Actions

A link, form or button runs a method of the page (its ACTION). It answers the next page:
undef for the same page, or a page made with C<pageWithName_>. The browser is then sent on
(303) to that page's own URL, so that Reload and Back show it again without running the
action twice.

    sub details {
        my $self = shift;
        my $page = $Vantle::VLApp->pageWithName_('Detail');
        $page->{bookId} = $self->{book}{id};    # a key the Detail page declares
        return $page;
    }

A page made with C<pageWithName_> and reached from Perl is its package's hash: set its keys
before returning it.

=head2 Rows of a repetition

Inside C<%[each books as book]>, an action of a row finds C<< $self->{book} >> set to that
row, I<the one the page showed>: the runtime keeps the rows each repetition showed with the
page (for a list that is a plain Perl array, references to its rows, not copies of them), and
an action from that page walks them, whatever the list holds by the time the link is followed
(another visitor may have added or deleted books meanwhile). A row that was plain Perl data
arrives as a copy of that row as it is when the action runs: find the record itself by an id
kept in the row, and expect that it may be gone.

    sub toggle {
        my $self = shift;
        my $book = $Shop::BOOKS{ $self->{book}{id} }
            or do { $self->{notice} = 'That book is no longer on the list.'; return undef };
        $book->{read} = !$book->{read};
        return undef;
    }

A row that is a blessed object stays that object. The fields of a form inside a repetition
are matched with the rows shown in the same way. An element that the page did not show (a
condition was false then) runs nothing, and the log says so. A session keeps at most 100,000
rows with its older pages (the newest page keeps all of its own): on an older page of a long
list, a link may find its rows given up, and then runs nothing.

=head2 Hooks of a page

Methods with these names are called by the runtime when the page defines them:

=over

=item awake

At every request that involves the page (shown, or running one of its actions), before
anything else of the page.

    sub awake { my $self = shift; $self->{now} = time; return }

=item willPrepareForRequestInContext($request, $context)

=item didPrepareForRequestInContext($request, $context)

Before and after the form values of an action's request are stored.

=item willGenerateResponseInContext($response, $context)

=item didGenerateResponseInContext($response, $context)

Before and after the page is written. Each of the four answers undef, or an element that is
written instead of the page (before) or after it (after), made with
C<< VLElement->elementWithTemplate_($text) >>; anything else fails the request.

    sub didGenerateResponseInContext { return VLElement->elementWithTemplate_('<p>%[show footer]</p>') }

=back

=head1 THE APPLICATION

F<Application.pl> defines the application's package. Its object is made again at every
request (the file is evaluated again first), so keep lasting data in package variables.

=over

=item $Vantle::VLApp

The running application, for pages and the application package alike.

    my $page = $Vantle::VLApp->pageWithName_('Detail');

=item pageWithName_($name)

A new page object of that name, to return from an action.

=item session

The visitor's session (L</SESSIONS>).

=item context

The current request's context; C<< ->request >> of it is the request, whose
C<formValueForKey_($name)> answers a query or form value (or nil):

    my $value = $Vantle::VLApp->context->request->formValueForKey_('q');
    my $q = $value ? "$value" : undef;

=item awake, and the four hooks

The application package may define C<awake> (at every request, after its file was evaluated)
and the four hooks of L</Hooks of a page>, which then run for every page; a page's own
element wins over the application's.

    package Shop;
    sub willGenerateResponseInContext { $Shop::PAGES_WRITTEN++; return undef }

=back

=head1 SESSIONS

Every visitor has a session, named in every URL of the pages shown to them (there are no
cookies). Its values last until it ends (C<session_timeout> seconds without requests).

=over

=item $Vantle::VLApp->session

The session of the current request.

=item setObject_forKey_($value, $key)

Keeps a value for the rest of the session.

    $Vantle::VLApp->session->setObject_forKey_($count + 1, 'visits');

=item objectForKey_($key)

The value kept under the key, as an object handle; nil (a false handle, not undef) when there
is none.

=item Quillet::pl($handle)

Converts an object handle into Perl data (undef for nil). Convert a session value before
keeping it in package data: the handle goes stale when its object goes (a session's values
go with the session).

    my $visits = Quillet::pl($Vantle::VLApp->session->objectForKey_('visits')) // 0;

=item terminate

Ends the session after this request: C<< $Vantle::VLApp->session->terminate >>.

=back

=head2 Linking to a page within the session

A plain link such as C<< <a href="/Shop/About"> >> or C<< <a href="/Shop/Main"> >> starts a
I<new> session: the visitor loses theirs (their count of visits, their login). Link to
another page of the session with an action that answers it:

    <p>%[link about]About%[end]</p>

    sub about { return $Vantle::VLApp->pageWithName_('About') }

=head1 URLS

    /Shop                                  the first page ("Main") in a new session
    /Shop/Page                             the page in a new session
    /Shop/Page/SESSION/N                   the page shown in the session as page instance N,
                                           shown again (no action runs)
    /Shop/Page/SESSION/N/ELEMENT           the action of an element of page instance N

SESSION is the session's id (32 hexadecimal digits): whoever has such a URL is in that
session, so pages under a session are sent with C<Cache-Control: no-store> and
C<Referrer-Policy: same-origin>. N numbers the pages shown in the session; the last
C<page_cache> of them stay usable (an older one answers 410, "This page has expired"; one of
an ended session 410, "This session has ended"). ELEMENT is the element's number in its
template, followed by the iteration indexes of the repetitions around it (C<7.2>).

=head1 CHARACTERS

Pages are sent as UTF-8. Form values and query values arrive decoded as Perl character
strings (C<"Les Misérables ✓"> arrives as typed); bytes that are not UTF-8 arrive as U+FFFD.
Strings a page shows are written as UTF-8; a character UTF-8 cannot carry (a lone surrogate
such as C<"\x{D800}">) is written as U+FFFD. A template file is read as UTF-8.

=head1 ONE REQUEST AT A TIME

One process answers one request at a time, on one thread: a slow page or action delays every
visitor for as long as it runs. Keep page code quick; run several servers behind a proxy
for more at once.

=head1 ERRORS AND LIMITS

A C<die> or a syntax error in a page or in F<Application.pl> answers that request with 500
and a page saying only that the request failed, with a request id; the log line under that
id gives the method, the URL (the session id shortened), the page, the session and the
message. The server goes on.

=over

=item *

An unknown page name given to C<pageWithName_> dies naming it.

=item *

A page without a F<.pl> file fails the request for a key it reads, as a misspelled key of
any page does.

=item *

An action answers undef (the same page) or a page; anything else (a string such as
C<"Other">, a number, a hash reference, the application or the session) fails the request
with 500 naming the action, its file and what it returned.

=item *

A switch of C<run_application> (such as C<caching>) takes only Perl's true and false values;
anything else dies naming the option.

=item *

A file-level lexical (C<my $greeting = "hi";> at the top of a page's file) is visible to the
file's named subs, as under C<do FILE>.

=item *

No author file or recursion can take the server down: a template nests at most 200 open
elements (C<%[if]>, C<%[each]>, C<%[link]>, C<%[form]>), at most 32 pages are made one
inside another (an C<awake> that asks for its own page), and the runtime calls into Perl
code at most 100 levels deep (a key, an action or a hook that comes back through the
runtime). Past a limit the request fails with 500, and the log line names the limit, the
page and the file and line.

=item *

A template or Perl file that is not a readable regular file (a directory, a FIFO, a file
deleted) fails the request with 500 naming it; the server never waits on it.

=item *

C<exit> in page code logs where it was called and stops the server as SIGTERM does.

=back

=head1 WHAT RUNS ONCE AND WHAT AT EVERY REQUEST

F<Application.pl> is evaluated at every request: its top-level code runs again each time,
before the application's C<awake>. Keep lasting state in package variables that the
top-level code leaves alone (C<our @ROWS;>, C<our $count //= 0;>). A page's F<.pl> is
evaluated when the page is first made and again after the file changes. The subs and C<use>
lines of both files are compiled once per change of the file. With C<< caching => 1 >>,
files are read once only.

A file-level C<my> variable is seen by the file's subs as under C<do FILE>. It is set when
the file is compiled, keeps its value between requests, and is set again when a changed
file is compiled. So C<my $greeting = "hi"; sub hello { $greeting }> works, but later runs
of F<Application.pl>'s top-level code do not change what its subs see: state that the
top-level code updates at every request belongs in package variables. The application's
hash (C<< $self->{key} >> in its methods) is new at every request; a page's hash lives as
long as its page instance.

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

=item max_session_bytes => N

Bytes of the values kept in all sessions together (default 134217728, 128 MB), measured after
each request: strings and data by their bytes, collections by their elements. Beyond it the
least recently used sessions holding values end (and are logged).

=item max_session_bytes_per_address => N

The same for the sessions made by one client address (default 8388608, 8 MB). Behind a proxy,
raise it with C<max_sessions_per_address>.

=item stop_seconds => S

After a stop signal, seconds for the answers already begun or asked for to go out to slow
readers (default 10); what is left then is cut.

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

Password verifications for one client address in any 60 seconds (default 20); further ones
are refused until the oldest is a minute old.

=item options => [ARGUMENTS]

Framework arguments as the launcher takes them (C<< options => ['--page-cache', 50] >>),
after the ones above.

=back

=head1 SEE ALSO

The README's section "Writing a web application in Perl"; F<examples/vantle-demo> (a
guestbook) and F<tests/perlweb/reading-app> (a reading list) are applications written this
way.

=cut
