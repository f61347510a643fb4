// The preview road of the right view. Not built yet: nothing is previewed.

#include "filesel/views/RightView.h"

namespace FileSelCtrl {

void RightView::PreviewFile(FileList_Item*) {}

bool RightView::CanPreview(CFileNode*) { return false; }

}  // namespace FileSelCtrl
