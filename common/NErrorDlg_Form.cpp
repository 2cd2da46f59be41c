// TNErrorDlg's class functions: a request to the current presenter.
#include "common/NErrorDlg_Form.h"

#include "common/NError.h"
#include "common/Presenter.h"

int TNErrorDlg::ShowDlg(const ENError& E, bool ACanIgnore)
{
    const TIgnoreParams* ignore = E.IgnoreParams();
    return ShowDlg(TNErrorDlgData{E.ResponseData(), E.Msg(), E.Info(), ACanIgnore, ignore && !ignore->isEmpty()});
}

int TNErrorDlg::ShowDlg(const TNErrorDlgData& AData) { return Presenter().ShowErrorDlg(AData); }
