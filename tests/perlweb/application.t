# The Perl-scripted application: its script evaluated again at every awake, its declared keys,
# and the component lookup (qlet, then pl, then the framework).
use strict;
use warnings;
use Test::More;
use WebTest qw(run_perl application_code write_files new_dir);

# Runs $body in a vantleperl that has made a QFVantleApplication for the directory $dir.
sub with_application {
    my ($dir, $body) = @_;
    return run_perl(application_code($dir) . <<"CODE");
sub show { print join(' ', map { defined \$_ ? (ref \$_ && !\$_ ? 'nil' : "\$_") : 'undef' } \@_), "\\n" }
$body
CODE
}

subtest 'every awake evaluates the script again' => sub {
    my $dir = write_files(new_dir(), 'Application.pl' => <<'PL');
package AwakeBase; sub base { 'from the base' }
package AwakeApp;
use strict; use warnings;
use parent -norequire, 'AwakeBase';
our @SESSION = qw(who);
our $EVALUATIONS; $EVALUATIONS++;
our $AWAKES //= 0;
our $RESET = 'set by the script';
sub awake { $AWAKES++; return }
sub greeting { 'hello from Perl' }
'AwakeApp';
PL
    my ($status, $out, $err) = with_application($dir, <<'BODY');
show('before', $app->perlObject ? 'object' : 'none', $app->valueForKey_('who'));
$app->awake;
$app->takeValue_forKey_('kept until the next awake', 'who');
$AwakeApp::RESET = 'changed by code';
show('stored', $app->valueForKey_('who'), $AwakeApp::RESET);
$app->awake; $app->awake;
show('after', $app->valueForKey_('who'), $AwakeApp::RESET);
show('counts', $AwakeApp::EVALUATIONS, $AwakeApp::AWAKES);
show('isa', @AwakeApp::ISA);
show('method', $app->valueForKey_('greeting'), $app->valueForKey_('base'));
show('session', @{ $app->sessionKeys });
BODY
    is($status, 0, 'status') or diag($err);
    like($out, qr/^before none nil$/m, 'before the first awake the framework\'s own answers');
    like($out, qr/^stored kept until the next awake changed by code$/m, 'a value stored in the hash');
    like($out, qr/^after nil set by the script$/m, 'the next awake gives a new hash; the script sets its variable again');
    like($out, qr/^counts 3 3$/m, 'the script ran at each awake, the package variable counted on');
    like($out, qr/^isa AwakeBase$/m, '@ISA holds its class once');
    like($out, qr/^method hello from Perl from the base$/m, 'the getter calls Perl methods, inherited ones too');
    like($out, qr/^session who$/m, 'the session keys are @SESSION');
    unlike($err, qr/Subroutine AwakeApp::\S+ redefined/, 'no warnings about redefined subroutines');
};

subtest 'without an application script the framework answers' => sub {
    my $dir = write_files(new_dir(), 'Main.vl/Main.html' => "<p>%[show anything]</p>\n");
    my ($status, $out, $err) = with_application($dir, <<'BODY');
$app->awake; $app->awake;
$app->takeValue_forKey_('stored', 'anything');
show('after awakes', $app->perlObject ? 'object' : 'none', $app->valueForKey_('anything'), $app->sessionKeys);
BODY
    is($status, 0, 'status') or diag($err);
    like($out, qr/^after awakes none stored nil$/m, 'no Perl object; the scripted application keeps the value');
};

subtest 'declared keys' => sub {
    my $dir = write_files(new_dir(), 'Application.pl' => <<'PL');
package DeclaredApp;
our @IVARS = qw(title);
our @SESSION = qw(user);
sub undeclaredMethod { 'a method' }
'DeclaredApp';
PL
    my ($status, $out, $err) = with_application($dir, <<'BODY');
$app->awake;
for my $key (qw(title user)) { $app->takeValue_forKey_("v-$key", $key); show($key, $app->valueForKey_($key)) }
eval { $app->takeValue_forKey_('x', 'other'); 1 } or show('set other', $@);
eval { $app->valueForKey_('other'); 1 } or show('get other', $@);
show('get method', $app->valueForKey_('undeclaredMethod'));
eval { $app->takeValue_forKey_('x', 'undeclaredMethod'); 1 } or show('set method', $@);
BODY
    is($status, 0, 'status') or diag($err);
    like($out, qr/^title v-title$/m, 'an @IVARS key');
    like($out, qr/^user v-user$/m, 'an @SESSION key');
    like($out, qr/^set other .*QFVantleApplication Error.*no ivar "other" \(DeclaredApp\)/m, 'the setter refuses an undeclared key');
    like($out, qr/^get other .*PerlVeltrane Error.*valueForKey: no ivar "other" \(DeclaredApp\)/m, 'the getter refuses it under another name');
    like($out, qr/^get method a method$/m, 'the getter calls a Perl method of any name');
    like($out, qr/^set method .*QFVantleApplication Error/m, 'the setter refuses an undeclared key even when a method has its name');
};

subtest 'a script that fails keeps the previous Perl object' => sub {
    my $dir = write_files(new_dir(), 'Application.pl' => "package GoodApp; sub which { 'first' } 'GoodApp';\n");
    my ($status, $out, $err) = with_application($dir, <<"BODY");
\$app->awake;
show('first', \$app->valueForKey_('which'));
open my \$fh, '>', '$dir/Application.pl' or die; print {\$fh} "package GoodApp; sub which { 'second' ;\\n"; close \$fh;
eval { \$app->awake; 1 } or show('awake', \$@);
show('still', \$app->valueForKey_('which'));
open \$fh, '>', '$dir/Application.pl' or die; print {\$fh} "my \\\$x = 1;\\n'No::Such::Package';\\n"; close \$fh;
eval { \$app->awake; 1 } or show('no package', \$@);
BODY
    is($status, 0, 'status') or diag($err);
    like($out, qr/^first first$/m, 'the first evaluation');
    like($out, qr/^awake .*perl error while executing \Q$dir\E\/Application\.pl: /m, 'a Perl error raises out of the awake');
    like($out, qr/^still first$/m, 'the previous Perl object stays');
    like($out, qr/^no package .*\Q$dir\E\/Application\.pl did not return a valid package name/m, 'a value that names no package');
};

subtest 'component lookup order' => sub {
    # VLComponent is a class of the framework, so a qlet file for a component of that name
    # needs to define nothing; one for QletWithoutClass defines no class.
    my $dir = write_files(new_dir(),
        'Application.pl' => "package LookupApp; 'LookupApp';\n",
        'VLComponent.vl/VLComponent.qlet' => "\$main::QLET_RUNS++; 1;\n",
        'VLComponent.vl/VLComponent.pl' => "package Never::Used; sub x {1} 'Never::Used';\n",
        'QletWithoutClass.vl/QletWithoutClass.qlet' => "1;\n",
        'Broken.vl/Broken.qlet' => "\$main::BROKEN_RUNS++; die \"broken qlet\\n\";\n",
        'PlOnly.vl/PlOnly.pl' => "package PlOnly::Page; sub title { 'pl page' } 'PlOnly::Page';\n",
    );
    my ($status, $out, $err) = with_application($dir, <<'BODY');
$app->awake;
# The class of an object handle ("<Class:0x...>"), or the package of a Perl object.
sub kind { my $c = shift; return 'nil' unless $c; return ref($c) eq 'Quillet::Object' ? ("$c" =~ /^<(\w+)/)[0] : ref($c) }
show('qlet', kind($app->controllerForComponentNamed_('VLComponent')), $main::QLET_RUNS);
show('qlet again', kind($app->controllerForComponentNamed_('VLComponent')), $main::QLET_RUNS);
eval { $app->controllerForComponentNamed_('QletWithoutClass'); 1 } or show('no class', $@);
for (1, 2) { eval { $app->controllerForComponentNamed_('Broken'); 1 } or show("broken $_", $main::BROKEN_RUNS, $@) }
show('neither', kind($app->controllerForComponentNamed_('Nothing')));
show('nil name', kind($app->controllerForComponentNamed_(undef)));
my $pl = $app->controllerForComponentNamed_('PlOnly');
# The controller reaches Perl as its handle, or as its Perl object where the conversion hooks
# turn one into the other.
show('pl', kind($pl), ref($pl) eq 'Quillet::Object' ? $pl->valueForKey_('title') : $pl->title);
BODY
    is($status, 0, 'status') or diag($err);
    like($out, qr/^qlet VLComponent 1$/m, 'a qlet file (beside a pl file) is evaluated and its class instantiated');
    like($out, qr/^qlet again VLComponent 1$/m, 'an unchanged qlet file is not evaluated again');
    like($out, qr/^no class .*no class "QletWithoutClass" for compnent QletWithoutClass/m, 'a qlet file that defines no such class');
    like($out, qr/^broken 1 1 .*perl error while executing \Q$dir\E\/Broken\.vl\/Broken\.qlet: broken qlet/m, 'a failing qlet file');
    like($out, qr/^broken 2 2 .*perl error while executing /m, 'is evaluated again at the next lookup');
    like($out, qr/^neither VLScriptedController$/m, 'without files the framework\'s own factory answers');
    like($out, qr/^nil name nil$/m, 'a nil name goes to the framework');
    like($out, qr/^pl (?:QFVantleComponentController|PlOnly::Page) pl page$/m, 'a pl file gives a Perl component controller');
};

subtest 'Tcl component files' => sub {
    my $dir = write_files(new_dir(),
        'Application.pl' => "package TclApp; 'TclApp';\n",
        'Both.vl/Both.fennic' => "fennic file\n",
        'Both.vl/Both.tcl' => "tcl file\n",
        'TclOnly.vl/TclOnly.tcl' => "tcl file\n",
        'Failing.vl/Failing.tcl' => "an error\n",
    );
    my $lookups = <<'BODY';
$app->awake;
sub kind { my $c = shift; return 'nil' unless $c; return ref($c) eq 'Quillet::Object' ? ("$c" =~ /^<(\w+)/)[0] : ref($c) }
show($_, kind($app->controllerForComponentNamed_($_))) for qw(Both TclOnly Both);
for (1, 2) { eval { $app->controllerForComponentNamed_('Failing'); 1 } or show("failing $_", $@) }
show('evaluated', Quillet::class_lookup('QFFennicInterp') ? QFFennicInterp->evaluated : 'no Tcl bridge');
BODY
    my ($status, $out, $err) = with_application($dir, $lookups);
    is($status, 0, 'without the Tcl bridge: status') or diag($err);
    like($out, qr/^Both VLScriptedController\nTclOnly VLScriptedController\n/m, 'its files are ignored');
    like($out, qr/^evaluated no Tcl bridge$/m, 'and nothing is evaluated');

    ($status, $out, $err) = with_application($dir, "use Fixtures; Fixtures::load();\n$lookups");
    is($status, 0, 'with the Tcl bridge: status') or diag($err);
    like($out, qr/^Both VLScriptedController\nTclOnly VLScriptedController\nBoth VLScriptedController$/m,
         'the framework\'s factory still answers');
    like($out, qr/^failing 1 .*tcl error while executing \Q$dir\E\/Failing\.vl\/Failing\.tcl: tcl says no/m,
         'a Tcl error is raised with the interpreter\'s result');
    like($out, qr/^failing 2 .*tcl error while executing/m, 'and the failed file is evaluated again');
    my ($evaluated) = $out =~ /^evaluated (.*)$/m;
    is($evaluated, join('|', map { "$dir/$_" } qw(Both.vl/Both.fennic TclOnly.vl/TclOnly.tcl Failing.vl/Failing.tcl
        Failing.vl/Failing.tcl)), 'a fennic file hides the tcl file; unchanged files are evaluated once');
};

done_testing;
