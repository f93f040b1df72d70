/*
 * Gives the memo its field write and accent cleaning on leaving.
 */
#include "controls/KWCustomDBMemo.h"

#include "controls/KWDataAwareExit.h"

namespace kw::controls {

TKWCustomDBMemo::TKWCustomDBMemo(QWidget* AOwner) : TKWLabelledControl<DataAwarePlainTextEdit>(AOwner) {
    // Tab moves the focus on, and so starts the exit steps, where it would otherwise insert a tab
    // character.
    setTabChangesFocus(true);
}

void TKWCustomDBMemo::PlatformExit() {
    UpdateRecordOrStay(this);
    TKWLabelledControl<DataAwarePlainTextEdit>::PlatformExit();
}

void TKWCustomDBMemo::AfterExit() { WriteFieldWithoutAccents(DataSource(), Field()); }

}  // namespace kw::controls
