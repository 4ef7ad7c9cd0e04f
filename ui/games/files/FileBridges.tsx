// The file paths mounted once in the shell: import dialogs, save notices, opened files.
import { ImportDialogsHost } from '../import/ImportDialogs';
import { OpenedFilesConsumer } from './OpenedFilesConsumer';
import { SaveFileNotices } from './SaveFileNotices';

export function FileBridges() {
  return (
    <>
      <ImportDialogsHost />
      <SaveFileNotices />
      <OpenedFilesConsumer />
    </>
  );
}
