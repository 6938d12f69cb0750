#pragma once

#include <QWidget>

// A page that only says "loading": an indefinite progress bar in its centre, for lists
// that load off the UI thread.
class LoadingPage : public QWidget
{
public:
    explicit LoadingPage(QWidget *parent = nullptr);
};
