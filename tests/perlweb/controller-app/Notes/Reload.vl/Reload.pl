package Notes::Reload;
sub version { return 'first' }
'Notes::Reload';
