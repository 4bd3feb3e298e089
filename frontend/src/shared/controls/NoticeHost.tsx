// Shows the page's notices (shared/notices.ts): the open error notices as a
// stack of banners at the top of the page, each closed by its own button,
// and the first open question as a dialog. Mounted once by every page.

import { useEffect, useSyncExternalStore } from 'react';

import { translate } from '../core';
import { answerQuestion, dismissError, hostMounted, noticeState, subscribeNotices } from '../notices';
import { Button } from './Button';
import { Dialog } from './Dialog';

export function NoticeHost() {
  const { errors, questions } = useSyncExternalStore(subscribeNotices, noticeState);
  useEffect(() => hostMounted(), []);
  const question = questions[0];
  return (
    <>
      {errors.length > 0 ? (
        <div className="notice-host" role="alert">
          {errors.map((notice) => (
            <div key={notice.id} className="notice">
              <span className="notice-text">{notice.text}</span>
              <Button variant="quiet" size="sm" className="notice-close" onClick={() => dismissError(notice.id)}>
                {translate('common.close')}
              </Button>
            </div>
          ))}
        </div>
      ) : null}
      {question ? (
        <Dialog
          title={question.options.title ?? translate('common.confirm')}
          className="notice-question"
          onClose={() => answerQuestion(question.id, false)}
          actions={
            <>
              <Button className="notice-no" onClick={() => answerQuestion(question.id, false)}>
                {question.options.cancelLabel ?? translate('common.cancel')}
              </Button>
              <Button
                variant={question.options.danger ? 'danger' : 'primary'}
                className="notice-yes"
                onClick={() => answerQuestion(question.id, true)}
              >
                {question.options.okLabel ?? translate('common.ok')}
              </Button>
            </>
          }
        >
          <p className="notice-message">{question.message}</p>
        </Dialog>
      ) : null}
    </>
  );
}
