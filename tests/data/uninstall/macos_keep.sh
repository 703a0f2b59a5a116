if sleep 0.8; then
  if [ -d '/Users/ann/.Trash' ] && mv '/Applications/Corvyn Keystead Manager.app' '/Users/ann/.Trash/' 2>/dev/null; then
    :
  elif osascript -e 'tell application "Finder" to delete POSIX file "/Applications/Corvyn Keystead Manager.app"' 2>/dev/null; then
    :
  else
    rm -rf -- '/Applications/Corvyn Keystead Manager.app'
  fi
fi
