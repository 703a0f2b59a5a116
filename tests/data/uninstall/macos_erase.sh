if sleep 0.8; then
  if [ -d '/Users/ann/.Trash' ] && mv '/Applications/Corvyn Keystead Manager.app' '/Users/ann/.Trash/' 2>/dev/null; then
    :
  elif osascript -e 'tell application "Finder" to delete POSIX file "/Applications/Corvyn Keystead Manager.app"' 2>/dev/null; then
    :
  else
    rm -rf -- '/Applications/Corvyn Keystead Manager.app'
  fi
fi
i=0
while kill -0 4242 2>/dev/null && [ "$i" -lt 300 ]; do
  sleep 0.2
  i=$((i + 1))
done
rm -rf -- '/Users/ann/Library/Application Support/com.corvyn.keystead-manager'
rm -rf -- '/Users/ann/Library/Caches/com.corvyn.keystead-manager'
rm -rf -- '/Users/ann/Library/HTTPStorages/com.corvyn.keystead-manager'
rm -rf -- '/Users/ann/Library/Logs/com.corvyn.keystead-manager'
rm -rf -- '/Users/ann/Library/Saved Application State/com.corvyn.keystead-manager.savedState'
rm -rf -- '/Users/ann/Library/WebKit/com.corvyn.keystead-manager'
