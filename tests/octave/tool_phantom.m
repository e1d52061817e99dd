function v = tool_phantom(arguments)
  % The doubles that "reference_solve phantom ARGUMENTS OUTPUT" writes.
  out = [tempname() '.phantom'];
  status = system(sprintf('"%s" phantom %s "%s"', getenv('TVPROX_REFERENCE'), arguments, out));
  if status ~= 0
    error('tool_phantom:failed', 'reference_solve phantom %s failed with status %d', arguments, status);
  end
  fid = fopen(out, 'rb');
  v = fread(fid, Inf, 'double');
  fclose(fid);
  delete(out);
end
