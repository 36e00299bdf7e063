// The Win32 headers as the Windows program includes them: the wide API,
// with the macros that would rename the program's own members undone.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// windows.h comes first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
// clang-format on

#undef MessageBox   // Application::MessageBox and Host::MessageBox
#undef ReplaceFile  // Platform::ReplaceFile
