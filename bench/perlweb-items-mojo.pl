# The scaling page of bench/perlweb-pages/Hello/Items.vl as a Mojolicious::Lite application: the
# same HTML for the request's n (1 to 100,000, default 10), the lists made once per n. The
# baseline of bench/perlweb-items-wrk.sh, run as
#   perl bench/perlweb-items-mojo.pl daemon -m production -l http://127.0.0.1:PORT
use Mojolicious::Lite -signatures;

my %lists;

app->log->level('fatal');

get '/Hello/Items' => sub ($c) {
    my $n = $c->param('n') // '';
    $n = 10 unless $n =~ /\A[1-9][0-9]{0,5}\z/ && $n <= 100_000;
    $c->render('items', count => $n, items => ($lists{$n} //= [map {"item <$_>"} 1 .. $n]));
};

app->start;

__DATA__
@@ items.html.ep
<html><head><title>Items</title></head>
<body><h1><%= $count %> items</h1>
<ul><% for my $item (@$items) { %><li><%= $item %></li><% } %></ul>
</body></html>
