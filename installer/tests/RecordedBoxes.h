// A message-box provider for the Launcher's tests: every box shown while it
// exists is recorded and answered Ok.
#ifndef RECORDEDBOXES_H
#define RECORDEDBOXES_H

#include "KxMessages.h"

#include <QMessageBox>
#include <QStringList>

namespace KxNetTest {

class Boxes : public Kx::Installer::IMessageBoxProvider
{
public:
    Boxes() { Kx::Installer::setMessageBoxProvider(this); }
    ~Boxes() override { Kx::Installer::setMessageBoxProvider(nullptr); }
    int exec(QMessageBox& rkBox) override
    {
        texts << rkBox.text();
        return QMessageBox::Ok;
    }
    QStringList texts;
};

} // namespace KxNetTest

#endif
