# The Perl demo's main page (examples/vantle-demo/Guestbook/Main) as a Mojolicious::Lite
# application: the same HTML, a visit count kept in the session, the entries from a package
# variable. The baseline of bench/perlweb-demo-wrk.sh, run as
#   perl bench/perlweb-demo-mojo.pl daemon -l http://127.0.0.1:PORT
use Mojolicious::Lite -signatures;

our @ENTRIES;

app->log->level('fatal');
app->secrets(['bench']);

get '/Guestbook/Main' => sub ($c) {
    my $visits = ($c->session('visits') // 0) + 1;
    $c->session(visits => $visits);
    $c->render('main', visits => $visits, entries => \@ENTRIES);
};

app->start;

__DATA__
@@ main.html.ep
<html><head><title>Guestbook</title></head>
<body>
<h1>Guestbook</h1>
<p id="visits">Visit number <%= $visits %> of this session.</p>
% if (@$entries) {
<ol id="entries">
% my $index = 0;
% for my $entry (@$entries) {
  <li id="entry-<%= $index++ %>"><%= $entry %></li>
% }
</ol>
% } else {
<p id="empty">Nobody has signed yet.</p>
% }
<p><a href="/Guestbook/Main/sign">Sign the guestbook</a> | <a href="/Guestbook/Main/about">About</a></p>
</body></html>
