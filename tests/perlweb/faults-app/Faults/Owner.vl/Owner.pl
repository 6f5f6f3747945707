# An action that sets the application's "selfObject".
package Faults::Owner;
sub replace { $Vantle::VLApp->takeValue_forKey_('x', 'selfObject'); return undef }
'Faults::Owner';
