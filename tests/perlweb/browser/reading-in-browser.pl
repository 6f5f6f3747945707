#!/usr/bin/perl
# The reading list (tests/perlweb/reading-app) in headless Chromium, with two visitors at once
# in two tabs, each in a session of its own: the first adds three books with the form; the
# second opens the first book and deletes it; the first, whose page still shows three rows,
# toggles "Le Petit Prince" (now first in the list). That book must be the one marked read,
# never the book now at its old place. A screenshot of the first tab is left in the artefact
# directory.
#
#   reading-in-browser.pl VANTLEPERL ARTEFACT_DIR
#
# Exits 77 (skipped) when Chromium is not installed or cannot start here.
use strict;
use warnings;
use utf8;
use FindBin;
use lib "$FindBin::Bin/../lib";
use BrowserRun qw(describe js_string);

my $run = BrowserRun->start('reading-app', 'Reading');
my $url = $run->url;
my $browser = $run->browser;

sub check { $run->check(@_) }

# What a tab shows: its address, heading and the list's rows.
sub shown {
    my ($tab) = @_;
    return $tab->page_value(<<'JS');
({ address: location.pathname, heading: (document.querySelector('h1') || {}).textContent || '',
   rows: Array.from(document.querySelectorAll('#books li')).map(li => ({
       title: li.querySelector('.title').textContent, read: !!li.querySelector('.read') })) })
JS
}

# Clicks the link of the given class in the row of the given title.
sub click_in_row {
    my ($tab, $title, $class) = @_;
    $tab->navigate_by("$class of $title", <<"JS");
Array.from(document.querySelectorAll('#books li'))
    .find(li => li.querySelector('.title').textContent === @{[ js_string($title) ]})
    .querySelector('a.$class').click();
JS
}

my @titles = ('Les Misérables ✓', 'Le Petit Prince', 'Third book');
my $ann = $browser->new_tab;
$ann->navigate_by('the first visitor\'s list', "location.href = '$url/Main'");
for my $title (@titles) {
    $ann->navigate_by("adding $title", <<"JS");
document.getElementById('title').value = @{[ js_string($title) ]};
document.getElementById('add-button').click();
JS
}
my $before = shown($ann);
check(describe([ map { $_->{title} } @{ $before->{rows} } ]) eq describe(\@titles), 'three books added, as typed',
      describe($before));

my $bob = $browser->new_tab;
$bob->navigate_by('the second visitor\'s list', "location.href = '$url/Main'");
click_in_row($bob, $titles[0], 'details');
my $details = $bob->page_value('document.getElementById("title").textContent');
check($details eq $titles[0], 'the second visitor opens the first book', $details);
$bob->navigate_by('delete', 'document.getElementById("delete").click()');
my $bob_list = shown($bob);
check(describe([ map { $_->{title} } @{ $bob_list->{rows} } ]) eq describe([ @titles[1, 2] ]),
      'and deletes it', describe($bob_list));
my ($ann_session) = $before->{address} =~ m{/Reading/Main/([0-9a-f]{32})/};
check($ann_session && index($bob_list->{address}, $ann_session) < 0, 'two sessions', $bob_list->{address});

# The first tab still shows three rows.
check(scalar(@{ shown($ann)->{rows} }) == 3, 'the first visitor\'s page still shows three rows');
click_in_row($ann, 'Le Petit Prince', 'toggle');
my $after = shown($ann);
my %read = map { $_->{title} => $_->{read} } @{ $after->{rows} };
check($read{'Le Petit Prince'}, 'the toggle next to "Le Petit Prince" marked it read', describe($after));
check(exists $read{'Third book'} && !$read{'Third book'}, 'and not the book now at its place', describe($after));

$run->finish($ann, 'reading-in-browser.png');
