// MailBridge: copies the user's mail folders into a personal-folders file on a USB drive and brings
// items changed there back. Every function returns 1 for success and 0 for failure; the caller
// initialises COM on its thread before the first call and calls InitSyncMail first.
#pragma once

#define MAILBRIDGE_API __attribute__((visibility("default")))

// Sets the drive ("X:\Outlook Data\") and detaches a drive store left attached.
MAILBRIDGE_API int InitSyncMail(char drive);
// Attaches the drive store of an account folder (NULL or empty: this computer's) for browsing.
MAILBRIDGE_API int LoginOutlook(char* account);
// Detaches one attached drive store.
MAILBRIDGE_API int LogoutOutlook();
// Brings items new or changed in this computer's drive store into the user's store.
MAILBRIDGE_API int SyncMailItem();
// Copies the user's store to a fresh drive store; bounds are OLE dates of the last change, 0.0 none.
MAILBRIDGE_API int CopyMailItem(double from, double to);
