# perldoc Vantle::Web is the author's whole reference: every template directive it shows is one
# the template parser takes (and every kind of element the parser knows is shown), every
# method it names exists on the object it names it for, and every hook it names is called.
use strict;
use warnings;
use Test::More;
use Vantle::Web ();
use DemoServer;
use WebTest qw(write_files new_dir link_of);

my $source = $ENV{VANTLE_SOURCE_DIR};
my $pod = do {
    open my $fh, '<:encoding(UTF-8)', "$source/PerlWeb/lib/Vantle/Web.pm" or die $!;
    local $/;
    my $text = <$fh>;
    $text =~ s/\A.*?^__END__\n//ms;
    $text;
};

# The POD's sections by their =head1 title.
my %section;
{
    my @parts = split /^=head1 (.*)\n/m, $pod;
    shift @parts;
    %section = @parts;
}

subtest 'every directive shown is one the template parser takes' => sub {
    my $pool = NSAutoreleasePool->new;
    my @shown = $pod =~ /^=item (%\[.*)$/mg;
    push @shown, grep {/%\[/} $pod =~ /^([ \t]+\S.*)$/mg;    # verbatim lines
    ok(@shown, 'the directives and examples are found');
    for my $template (@shown) {
        my $element = eval { VLElement->elementWithTemplate_($template) };
        ok($element, "parses: $template") or diag($@);
    }
    # A misspelled directive is refused, so that the check above means something.
    ok(!eval { VLElement->elementWithTemplate_('%[shwo x]') }, 'a misspelled directive is refused');

    # The kinds of element the parser knows, from its header, and the two closing words.
    open my $fh, '<', "$source/platform/veltrane/include/veltrane/template.h" or die $!;
    my ($kinds) = do { local $/; <$fh> } =~ /enum class Kind \{([^}]*)\}/;
    my @kinds = ((map {lc} grep { $_ ne 'Text' } $kinds =~ /(\w+)/g), 'else', 'end');
    my %documented = map { $_ => 1 } join("\n", $pod =~ /^=item (%\[.*)$/mg) =~ /%\[(\w+)/g;
    for my $kind (@kinds) {
        ok($documented{$kind}, "%[$kind] has an entry of its own");
    }
};

# The methods the POD names, by the object it names them for.
my %named;
$named{app}{$_} = 1 for $pod =~ /\$Vantle::VLApp->(\w+)/g;
$named{session}{$_} = 1 for $pod =~ /session->(\w+)/g;
$named{context}{$_} = 1 for $pod =~ /context->(\w+)/g;
$named{request}{$_} = 1 for $pod =~ /request->(\w+)/g;
$named{session}{$_} = 1 for $section{SESSIONS} =~ /^=item (\w+)(?:\(|$)/mg;
$named{app}{$_} = 1 for grep { $_ ne 'awake' } $section{'THE APPLICATION'} =~ /^=item (\w+)(?:\(|$)/mg;
my @hooks = sort keys %{ { map { $_ => 1 } $pod =~ /^=item (awake|\w+InContext)\b/mg } };
my @quillet = sort keys %{ { map { $_ => 1 } $pod =~ /\bQuillet::(\w+)/g } };

subtest 'the Perl functions named exist' => sub {
    ok(@quillet, 'some are named');
    ok(defined &{"Quillet::$_"}, "Quillet::$_") for @quillet;
};

# An application that answers, for the methods named, whether its objects respond to them, and
# records every hook the runtime calls, in its page ("page:awake") and its package ("app:awake").
sub hook_subs { my ($who) = @_; return join '', map {"sub $_ { \$Api::CALLED{'$who:$_'} = 1; return undef }\n"} @hooks }
my $dir = new_dir();
write_files("$dir/Api",
    'Application.pl' => "package Api;\nour %CALLED;\n" . hook_subs('app') . "'Api';\n",
    'Main.vl/Main.html' => <<'HTML',
<p id="report">%[show report]</p><p id="called">%[show called]</p><p>%[link go]go%[end]</p>
HTML
    'Main.vl/Main.pl' => <<'PERL' . hook_subs('page') . "'Api::Main';\n",
package Api::Main;
sub report {
    my $request = $Vantle::VLApp->context->request;
    my $ask = $request->formValueForKey_('ask');
    my %objects = (app => $Vantle::VLApp, session => $Vantle::VLApp->session,
                   context => $Vantle::VLApp->context, request => $request);
    return join ' ', map {
        my ($who, $name) = split /:/;
        (my $selector = $name) =~ tr/_/:/;
        "$_=" . ($objects{$who}->respondsToSelector_($selector) ? 1 : 0)
    } split /,/, ($ask ? "$ask" : '');
}
sub called { return join ' ', sort keys %Api::CALLED }
sub go { return undef }
PERL
);

my $server = DemoServer->start("$source/tests/perlweb/tasks-app/serve.pl", "$dir/Api");
my $url = $server->url;

subtest 'every method named exists on the object it is named for' => sub {
    my @asked = map { my $who = $_; map {"$who:$_"} sort keys %{ $named{$who} } } sort keys %named;
    ok(@asked, 'the methods are found: ' . join(' ', @asked));
    my ($status, $page) = $server->get("$url/Main?ask=" . join(',', @asked));
    is($status, 200, 'the page that asks') or diag($server->errors);
    my ($report) = $page =~ m{<p id="report">(.*?)</p>};
    my %answer = map { split /=/ } split ' ', $report // '';
    is($answer{$_}, 1, "$_ exists") for @asked;
};

subtest 'every hook named is called, in a page and in the application' => sub {
    ok(@hooks, 'the hooks are found: ' . join(' ', @hooks));
    my ($status, $page) = $server->get("$url/Main");
    ($status, $page) = $server->act(link_of($page, 'go'));
    is($status, 200, 'an action and the page it shows') or diag($server->errors);
    my ($called) = $page =~ m{<p id="called">(.*?)</p>};
    my %called = map { $_ => 1 } split ' ', $called // '';
    for my $hook (@hooks) {
        ok($called{"page:$hook"}, "the page's $hook");
        ok($called{"app:$hook"}, "the application's $hook");
    }
};

done_testing;
