window.YTD.tweets.part0 = [
  {"tweet":{"id_str":"10","created_at":"Sat Nov 09 12:14:18 +0000 2024","source":"<a href=\"u\">w</a>","full_text":"@a Long beginning shared with the note… https://t.co/x"}},
  {"tweet":{"edit_info":{"edit":{"editControlInitial":{"editTweetIds":["11","12"]}}},"id_str":"12","created_at":"Sat Nov 09 12:14:18 +0000 2024","source":"<a href=\"u\">w</a>","full_text":"b"}},
  {"tweet":{"edit_info":{"initial":{"editTweetIds":["11","12"]}},"id_str":"11","created_at":"Sat Nov 09 12:14:18 +0000 2024","source":"<a href=\"u\">w</a>","full_text":"a"}}
]