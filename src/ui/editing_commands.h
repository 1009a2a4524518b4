#pragma once

// How the editing commands ask the user a question; tests answer in its place.

#include <functional>
#include <string>

#include "ui/message_dialog.h"

using TAskUser = std::function<TModalResult(QWidget* Parent, const std::string& Text,
                                            TMsgDlgType Kind, TPosition Position,
                                            TMsgDlgButtons Buttons, TMsgDlgBtn DefaultButton)>;

// ShowMessageDialog unless replaced.
extern TAskUser AskUser;
