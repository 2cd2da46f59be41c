// The bridge's login dialog and re-login object.
#include "deskbridge/forms/LoginForm.h"

TLoginForm::TLoginForm(QWidget* AParent) : QDialog(AParent) {}

TLoginForm::~TLoginForm() = default;

HRESULT TLoginObject::Execute(bool& AResult)
{
    AResult = false;
    return S_OK;
}

void RegisterLoginObject() { Srvlink::RegisterLoginForm(ComPtr<ILoginForm>(new TLoginObject)); }

void UnregisterLoginObject() { Srvlink::RegisterLoginForm(nullptr); }
