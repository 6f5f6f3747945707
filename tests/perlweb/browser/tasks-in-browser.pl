#!/usr/bin/perl
# The task list (tests/perlweb/tasks-app) in headless Chromium, driven as a user drives it:
# add a task with the form, Reload, mark it done with its link, Back, Back again. Reload and
# Back must show pages without running an action again: the task is there once, and every
# page is the list, never an expired or failed one. A screenshot of the last page is left in
# the artefact directory.
#
#   tasks-in-browser.pl VANTLEPERL ARTEFACT_DIR
#
# The browser is driven through its DevTools protocol (BrowserPipe). Exits 77 (skipped) when
# Chromium is not installed or cannot start here.
use strict;
use warnings;
use utf8;
use FindBin;
use lib "$FindBin::Bin/../lib";
use BrowserRun qw(describe js_string);

my $run = BrowserRun->start('tasks-app', 'Tasks');
my $url = $run->url;
my $tab = $run->browser->new_tab;

sub check { $run->check(@_) }
sub navigate_by { my ($what, $expression) = @_; $tab->navigate_by($what, $expression) }

# What the page shows: its address, title, heading and the rows of the list.
sub shown {
    return $tab->page_value(<<'JS');
({ address: location.pathname, title: document.title,
   heading: (document.querySelector('h1') || {}).textContent || '',
   rows: Array.from(document.querySelectorAll('#tasks li')).map(li => ({
       title: li.querySelector('.title').textContent, done: !!li.querySelector('.done') })) })
JS
}

# ---- the user's steps
sub rows_titled { my ($page, $title) = @_; return grep { $_->{title} eq $title } @{ $page->{rows} } }

my $title = 'café ✓ <b>bold?</b>';
navigate_by('the list', "location.href = '$url/Main'");
my $page = shown();
check($page->{title} eq 'Tasks', 'the list', describe($page));

navigate_by('adding', <<"JS");
document.getElementById('title').value = @{[ js_string($title) ]};
document.getElementById('add-button').click();
JS
my $added = shown();
check(scalar(rows_titled($added, $title)) == 1, 'the form added the task, its text as typed', describe($added));
check($added->{address} =~ m{^/Tasks/Main/[0-9a-f]{32}/\d+$}, 'the address is the page\'s own, not the action\'s',
      $added->{address});

navigate_by('reload', 'location.reload()');
my $reloaded = shown();
check($reloaded->{address} eq $added->{address}, 'Reload asked for the same address', $reloaded->{address});
check(scalar(rows_titled($reloaded, $title)) == 1, 'Reload added nothing', describe($reloaded));

navigate_by('marking done', <<"JS");
Array.from(document.querySelectorAll('#tasks li'))
    .find(li => li.querySelector('.title').textContent === @{[ js_string($title) ]})
    .querySelector('a.mark').click();
JS
my $marked = shown();
my ($row) = rows_titled($marked, $title);
check($row && $row->{done}, 'the link marked the task done', describe($marked));

navigate_by('back', 'history.back()');
my $back = shown();
check($back->{address} eq $added->{address}, 'Back went to the page before', $back->{address});
check($back->{title} eq 'Tasks' && scalar(rows_titled($back, $title)) == 1, 'Back shows the list, the task there once',
      describe($back));

navigate_by('back again', 'history.back()');
my $first = shown();
check($first->{title} eq 'Tasks' && scalar(rows_titled($first, $title)) == 1, 'Back again: the list, nothing added',
      describe($first));

$run->finish($tab, 'tasks-in-browser.png');
