import { ref } from 'vue'

// The failure of the last reset run, until a reset dialog has shown it. The key comes back under a new path, so
// the screen that owned the running dialog is re-created and its dialog with it; the new one shows this instead of
// losing what went wrong.
export const unseenResetFailure = ref<string | null>(null)
