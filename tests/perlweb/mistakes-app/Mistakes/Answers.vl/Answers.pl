package Mistakes::Answers;
use strict;
use warnings;

# What an action may answer: a page, or undef to stay; the others are mistakes.
sub text        { return 'Main' }
sub number      { return 3 }
sub hash        { return { page => 'Main' } }
sub application { return $Vantle::VLApp }
sub session     { return $Vantle::VLApp->session }
sub stay        { return undef }
sub page        { return $Vantle::VLApp->pageWithName_('Main') }

'Mistakes::Answers';
